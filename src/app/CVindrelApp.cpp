#include "app/CVindrelApp.h"

#include "app/CVindrelDlg.h"
#include "app/CatalogueTranslator.h"
#include "station/CameraChoice.h"
#include "station/DemoCamera.h"
#include "app/SingleInstance.h"
#include "platform/DebugPrint.h"
#include "platform/Translate.h"
#include "platform/UniqueFd.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>

// VINDREL_VERSION and VINDREL_APP_ID come from the build (project version, desktop id).

bool SocketsAvailable() {
    const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return probe.valid();
}

namespace {

void ShowStartupMessage(const QString& text) {
    QMessageBox::warning(nullptr, QFileInfo(QCoreApplication::applicationFilePath()).fileName(), text);
}

} // namespace

CVindrelApp::CVindrelApp(AppOptions options, QString instanceName, Hooks hooks)
    : m_options(std::move(options)), m_instanceName(std::move(instanceName)), m_hooks(std::move(hooks)) {
    if (!m_hooks.socketsAvailable)
        m_hooks.socketsAvailable = SocketsAvailable;
    if (!m_hooks.showMessage)
        m_hooks.showMessage = ShowStartupMessage;
}

CVindrelApp::~CVindrelApp() = default;

int CVindrelApp::InitInstance() {
    if (!m_instanceName.isEmpty()) {
        switch (ClaimFirstCopy(m_instanceName, m_instanceLock)) {
        case InstanceClaim::First:
            break;
        case InstanceClaim::Activated:
            DebugPrint("Vindrel already runs; brought it forward");
            return 0;
        case InstanceClaim::Unanswered:
            DebugPrint("Vindrel already runs but does not answer");
            return 1;
        }
    }
    if (!m_hooks.socketsAvailable()) {
        m_hooks.showMessage(QStringLiteral("Windows 套接字初始化失败。"));
        return 1;
    }

    CVindrelDlg::Options window;
    window.settingsFile = CVindrelDlg::DefaultSettingsFile();
    window.mediaFolder = m_options.mediaFolder;
    window.recordSize = m_options.recordSize;
    if (m_options.demo) {
        m_demo = std::make_unique<DemoCamera>();
        if (!m_demo->Start()) {
            std::fprintf(stderr, "vindrel: %s\n", Tr("the demo camera could not start"));
            return 1;
        }
        window.link = m_demo->Link();
    } else if (!m_options.cameraHost.empty()) {
        window.link = FixedCameraConfig(m_options.cameraHost, m_options.family);
    }
    // Without the lock another copy may be first; only the lock holder makes the marker.
    if (m_instanceLock.held())
        window.instanceName = m_instanceName;

    CVindrelDlg dialog(std::move(window));
    dialog.show();
    if (m_options.demo)
        QTimer::singleShot(0, &dialog, &CVindrelDlg::OnBnClickedStart);
    if (m_hooks.windowShown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { m_hooks.windowShown(dialog); });
    dialog.exec();
    // The window stopped its client when it closed; the simulator can go now.
    m_demo.reset();
    return 0;
}

int RunVindrel(int argc, char** argv) {
    // Everything the command line can say wrong, and help and version, is answered before Qt starts: they
    // need no display, and Qt aborts without one.
    SetUpTranslations();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const AppOptions options = ParseCommandLine(args);
    if (!options.error.empty()) {
        std::fprintf(stderr, "vindrel: %s\n\n%s", options.error.c_str(), UsageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("Vindrel %s\n%s\n", VINDREL_VERSION,
                    Tr("The window's caption (Vindrel 2.1) and its About box (1.0) keep the original program's texts."));
        return 0;
    }
    // Read once, by the first diagnostic line; no thread runs yet.
    if (options.verbose)
        ::setenv("VINDREL_DEBUG", "1", 1);
    if (!DisplayAvailable(options.platform)) {
        std::fprintf(stderr, "vindrel: %s\n",
                     Tr("no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)"));
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vindrel"));
    QApplication::setApplicationVersion(QStringLiteral(VINDREL_VERSION));
    // The desktop entry's name, so that the desktop groups the window with its menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral(VINDREL_APP_ID));
    CatalogueTranslator translator;
    QApplication::installTranslator(&translator);
    // Qt's own words (the folder chooser's, a message box's buttons), where Debian's qt6-translations-l10n
    // has them.
    QTranslator qtWords;
    if (qtWords.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtWords);

    CVindrelApp app(options, InstanceMarkerName());
    return app.InitInstance();
}
