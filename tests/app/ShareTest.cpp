// The window shares its camera's picture: the same server as vindrel-capture serve, reached by real
// clients (curl, ffprobe) while the camera streams, its addresses on the status line and copyable, the
// choice remembered, a port that cannot be had told in plain words.
#include "AppTestSupport.h"
#include "StreamingWindow.h"

#include "capture/CaptureTestSupport.h"
#include "platform/UniqueFd.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace apptest;

class ShareTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<camsim::CameraSimulator> m_camera;

    QString SettingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

  private slots:
    void initTestCase() { QVERIFY(EnterScratchFolder(m_dir)); }

    void cleanup() { m_camera.reset(); }

    void sharedWhileStreamingAndRemembered() {
        const ShareSettings chosen{true, FreePort(SOCK_STREAM), FreePort(SOCK_STREAM), {QStringLiteral("camera.home")}};
        const std::string http = "http://127.0.0.1:" + std::to_string(chosen.httpPort) + "/";
        const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(chosen.rtspPort) + "/camera";
        {
            std::unique_ptr<CVindrelDlg> dialog = OpenStreamingWindow(m_camera, true, SettingsFile());
            QVERIFY(dialog->sharedAddresses().isEmpty());
            QMenu shareMenu;
            QVERIFY(ContextMenuEntry(*dialog, shareMenu, QStringLiteral("Share the picture...")) != nullptr);
            dialog->SetSharing(chosen);
            QCOMPARE(dialog->sharedAddresses(), QString::fromStdString(rtsp + " and " + http));
            // The streaming line keeps the addresses in view.
            QTRY_VERIFY_WITH_TIMEOUT(dialog->statusText().contains(QString::fromStdString("shared at " + rtsp)), 5000);

            QTRY_VERIFY_WITH_TIMEOUT(RunCommand("curl -s -m 5 " + http + "status.json").find("\"width\":640") !=
                                         std::string::npos,
                                     30000);
            // Browsers reach it by the names allowed, and by no other.
            for (const auto& [host, code] : {std::pair{"camera.home", "200"}, std::pair{"attacker.example", "403"}})
                QCOMPARE(RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' -H 'Host: " + std::string(host) +
                                    "' " + http + "snapshot.jpg"),
                         std::string(code));
            const std::string status = RunCommand("curl -s -m 5 " + http + "status.json");
            QVERIFY2(status.find("\"family\":8") != std::string::npos, status.c_str());
            QVERIFY2(status.find("\"away\":false") != std::string::npos, status.c_str());
            QCOMPARE(RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries "
                                "stream=codec_name,width,height -of default=nw=1 '" + rtsp + "'"),
                     std::string("codec_name=mjpeg\nwidth=640\nheight=480\n"));

            QMenu menu;
            QAction* copy = ContextMenuEntry(*dialog, menu, QStringLiteral("Copy the shared addresses"));
            QVERIFY(copy != nullptr);
            copy->trigger();
            QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(rtsp + "\n" + http));
            QCOMPARE(dialog->statusText(), QStringLiteral("Copied the shared addresses."));

            // Stop ends the sharing with the stream; the next Start shares again.
            QTest::mouseClick(Button(*dialog, ControlId::Stop), Qt::LeftButton);
            QVERIFY(dialog->sharedAddresses().isEmpty());
            QCOMPARE(RunCommand("curl -s -m 2 -o /dev/null -w '%{http_code}' " + http), std::string("000"));
            QTest::mouseClick(Button(*dialog, ControlId::Start), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->sharedAddresses().isEmpty(), 10000);
            dialog->OnCancel();
        }
        // The choice is remembered; turned off, nothing is served any more.
        std::unique_ptr<CVindrelDlg> dialog = OpenStreamingWindow(m_camera, true, SettingsFile());
        QVERIFY(dialog->sharing() == chosen);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->sharedAddresses().isEmpty(), 10000);
        dialog->SetSharing({false, chosen.rtspPort, chosen.httpPort});
        QVERIFY(dialog->sharedAddresses().isEmpty());
        QCOMPARE(dialog->statusText(), QStringLiteral("The picture is no longer shared."));
        QCOMPARE(RunCommand("curl -s -m 2 -o /dev/null -w '%{http_code}' " + http), std::string("000"));
        dialog->OnCancel();
    }

    // The same port for RTSP and HTTP would fail at every start: the dialog says so under the HTTP port and
    // keeps OK (and Enter) from taking the pair; a different port is taken, and the addresses follow it.
    void dialogRefusesEqualPorts() {
        CVindrelDlg window(CVindrelDlg::Options{NoCameraConfig(), {}});
        std::optional<std::optional<ShareSettings>> chosen;
        QString problem;
        bool okWhileEqual = true;
        const auto edit = [&](QWidget* modal) {
            auto* rtsp = modal->findChild<QSpinBox*>(QStringLiteral("rtspPort"));
            auto* http = modal->findChild<QSpinBox*>(QStringLiteral("httpPort"));
            auto* said = modal->findChild<QLabel*>(QStringLiteral("portProblem"));
            auto* buttons = modal->findChild<QDialogButtonBox*>();
            QVERIFY(rtsp && http && said && buttons);
            QVERIFY(said->isHidden());
            http->setValue(8554);
            problem = said->isVisible() ? said->text() : QString();
            okWhileEqual = buttons->button(QDialogButtonBox::Ok)->isEnabled();
            QTest::keyClick(modal, Qt::Key_Return);
            QVERIFY(modal->isVisible());
            http->setValue(8082);
            QVERIFY(said->isHidden());
            // Each address whole on a line of its own, never broken.
            auto* rtspAddress = modal->findChild<QLineEdit*>(QStringLiteral("rtspAddress"));
            auto* httpAddress = modal->findChild<QLineEdit*>(QStringLiteral("httpAddress"));
            QVERIFY(rtspAddress && httpAddress);
            QCOMPARE(rtspAddress->text(), QStringLiteral("rtsp://127.0.0.1:8554/camera"));
            QCOMPARE(httpAddress->text(), QStringLiteral("http://127.0.0.1:8082/"));
            buttons->button(QDialogButtonBox::Ok)->click();
        };
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            edit(modal);
            // A failed check leaves it open: closed, so that the test ends.
            if (QApplication::activeModalWidget() == modal)
                modal->close();
        });
        chosen = AskShareSettings(&window, ShareSettings{true, 8554, 8081});
        QCOMPARE(problem, QStringLiteral("The RTSP and HTTP ports must differ: choose another HTTP port."));
        QVERIFY(!okWhileEqual);
        QVERIFY(chosen.has_value() && chosen->has_value());
        QCOMPARE((*chosen)->rtspPort, uint16_t(8554));
        QCOMPARE((*chosen)->httpPort, uint16_t(8082));
    }

    void aTakenPortIsTold() {
        // Another program holds the RTSP port.
        const UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::bind(taken.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0);
        QVERIFY(::listen(taken.get(), 1) == 0);
        socklen_t length = sizeof where;
        QVERIFY(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&where), &length) == 0);
        const uint16_t port = ntohs(where.sin_port);

        std::unique_ptr<CVindrelDlg> dialog = OpenStreamingWindow(m_camera);
        dialog->SetSharing({true, port, FreePort(SOCK_STREAM)});
        QVERIFY(dialog->sharedAddresses().isEmpty());
        QVERIFY2(dialog->lastProblem().startsWith(QStringLiteral("The picture cannot be shared: RTSP port %1").arg(port)),
                 qPrintable(dialog->lastProblem()));
        // And which setting to change.
        QVERIFY2(dialog->lastProblem().endsWith(QStringLiteral(
                     "Another program uses the RTSP port: choose another in \"Share the picture...\" (right-click the window).")),
                 qPrintable(dialog->lastProblem()));
        // Not kept on, so the next start does not fail the same way; the ports stay for another try.
        QVERIFY(!dialog->sharing().on);
        QCOMPARE(dialog->sharing().rtspPort, port);
        dialog->OnCancel();
    }
};

QTEST_MAIN(ShareTest)
#include "ShareTest.moc"
