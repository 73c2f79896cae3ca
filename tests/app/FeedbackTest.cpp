// What the window tells its user in the status line, driven through the real window: no camera, a camera
// that does not answer (Start off the window thread, cancelled by Stop and by closing), a refused
// connection, streaming figures, photos, recordings and the keys that stand for the buttons.
#include "AppTestSupport.h"
#include "StreamingWindow.h"

#include "station/CameraChoice.h"
#include "app/StatusLine.h"
#include "camsim/CameraSimulator.h"
#include "support/CameraOnFixedPorts.h"
#include "support/FreePort.h"
#include "support/SilentTcpPort.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

using namespace apptest;

class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls.append(url); }
};

namespace {

LinkConfig AdaptersConfig(std::vector<AdapterInfo> adapters) {
    LinkConfig config = NoCameraConfig();
    config.adapters = [adapters]() -> std::optional<std::vector<AdapterInfo>> { return adapters; };
    return config;
}

// A family-9 camera at a loopback TCP port; commands go to a port where nobody listens.
LinkConfig Family9Config(uint16_t tcpPort) {
    return LinkConfig::Loopback("192.168.31.100", FreePort(SOCK_DGRAM), tcpPort, FreePort(SOCK_DGRAM));
}

} // namespace

class FeedbackTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<camsim::CameraSimulator> m_camera;
    std::unique_ptr<CVindrelDlg> m_dialog;

    CVindrelDlg& OpenWindow(LinkConfig link) {
        m_dialog = std::make_unique<CVindrelDlg>(CVindrelDlg::Options{std::move(link), {}});
        m_dialog->show();
        return *m_dialog;
    }

    void Start() { QTest::mouseClick(Button(*m_dialog, ControlId::Start), Qt::LeftButton); }

  private slots:
    void initTestCase() {
        QVERIFY(EnterScratchFolder(m_dir));
        // No desktop session: showing a file falls back to opening its folder, which the tests catch.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void cleanup() {
        m_dialog.reset();
        m_camera.reset();
    }

    void noCameraSaysWhatWasFound_data() {
        QTest::addColumn<QString>("adapterAddress"); // "-" for no wireless adapter
        QTest::addColumn<QString>("said");
        QTest::newRow("no wireless adapter") << "-"
                                             << "No camera found: this computer has no wireless adapter. "
                                                "Connect one, join the camera's Wi-Fi and press Start.";
        QTest::newRow("no address yet") << ""
                                        << "No camera found: the wireless adapter wlan0 has no address yet. "
                                           "Join the camera's Wi-Fi, wait a moment and press Start.";
        QTest::newRow("no camera network")
            << "192.168.1.23"
            << "No camera found: the wireless adapter wlan0 has 192.168.1.23, which is no camera network. "
               "Join the camera's Wi-Fi and press Start.";
        QTest::newRow("family not streamed")
            << "192.168.30.5"
            << "Found the family 7 camera at 192.168.30.1, whose kind of stream Vindrel cannot show.";
    }

    // The stopped buttons come back with the reason; nothing streams.
    void noCameraSaysWhatWasFound() {
        QFETCH(QString, adapterAddress);
        QFETCH(QString, said);
        std::vector<AdapterInfo> adapters{{"eth0", false, "10.0.0.2"}};
        if (adapterAddress != "-")
            adapters.push_back({"wlan0", true, adapterAddress.toStdString()});
        CVindrelDlg& dialog = OpenWindow(AdaptersConfig(adapters));
        Start();
        QTRY_VERIFY(!dialog.connecting());
        QCOMPARE(dialog.statusText(), said);
        QCOMPARE(dialog.lastProblem(), said);
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        QCOMPARE(dialog.client()->running.load(), 0);
        QVERIFY(!dialog.timerActive(kStatusTimer));
    }

    // A camera that takes no connection: the window says which attempt runs and keeps answering; Stop
    // ends the attempts at once, and so does closing the window.
    void silentCameraIsCancelledByStopAndClose() {
        SilentTcpPort silent;
        CVindrelDlg& dialog = OpenWindow(Family9Config(silent.port()));
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Start();
        QCOMPARE(ButtonStates(dialog), (std::vector<bool>{false, true, false, false, true}));
        QTRY_COMPARE(dialog.statusText(),
                     QStringLiteral("Connecting to the family 9 camera at 127.0.0.1 (attempt 1 of 6)..."));
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.statusText().contains(QStringLiteral("attempt 2 of 6")), 5000);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks))); // the event loop ran meanwhile
        QVERIFY(dialog.connecting());

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(Button(dialog, ControlId::Stop), Qt::LeftButton);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!dialog.connecting());
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        QCOMPARE(dialog.statusText(), QStringLiteral("Stopped looking for the camera."));
        QCOMPARE(dialog.client()->sock.load(), -1);
        // A report of the cancelled Start that was already queued changes nothing.
        QTest::qWait(100);
        QCOMPARE(ButtonStates(dialog), kAfterCreation);

        Start();
        QTRY_VERIFY(dialog.statusText().contains(QStringLiteral("attempt 1 of 6")));
        clock.restart();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(dialog.client() == nullptr);
        QVERIFY(!dialog.isVisible());
    }

    // Every attempt refused: back to the stopped buttons with the reason.
    void refusedConnectionIsTold() {
        CVindrelDlg& dialog = OpenWindow(Family9Config(FreePort(SOCK_STREAM)));
        Start();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.connecting(), 10000);
        QCOMPARE(
            dialog.statusText(),
            QStringLiteral("Connection to the family 9 camera at 192.168.31.1 failed after 6 attempts: it "
                           "did not answer. Check that it is on and near, and press Start."));
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        QCOMPARE(dialog.client()->sock.load(), -1);
    }

    // A camera named on the command line is told at the address the user gave, not the family's usual one
    // that was never dialled.
    void namedCameraIsToldAtItsAddress() {
        LinkConfig link = FixedCameraConfig("127.0.0.1", 9);
        link.commandPort = FreePort(SOCK_DGRAM);
        link.tcpStreamPort = FreePort(SOCK_STREAM);
        link.udpStreamPort = FreePort(SOCK_DGRAM);
        CVindrelDlg& dialog = OpenWindow(std::move(link));
        Start();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.connecting(), 10000);
        QCOMPARE(dialog.statusText(),
                 QStringLiteral("Connection to the family 9 camera at 127.0.0.1 failed after 6 attempts: it did "
                                "not answer. Check that it is on and near, and press Start."));
    }

    // A camera that hangs up and is back 5 s later streams again without a click, the status line telling
    // the drop and the return; Stop during the pause before a try ends everything at once.
    void droppedCameraIsReconnected() {
        const camsim::SimOptions options = CameraOnFixedPorts(9);
        auto cameraOn = [&] {
            m_camera = std::make_unique<camsim::CameraSimulator>(options);
            QVERIFY2(m_camera->Start(), m_camera->error().c_str());
        };
        cameraOn();
        CVindrelDlg& dialog = OpenWindow(
            LinkConfig::Loopback("192.168.31.100", options.commandPort, options.tcpPort, FreePort(SOCK_DGRAM)));
        Start();
        const QRegularExpression streaming(QStringLiteral(
            R"(^Streaming from the family 9 camera at 192\.168\.31\.1: 320x240, ([1-9]\d*) pictures/s$)"));
        QTRY_VERIFY_WITH_TIMEOUT(streaming.match(dialog.statusText()).hasMatch(), 5000);

        m_camera.reset();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.statusText(),
                                  QStringLiteral("Lost the family 9 camera at 192.168.31.1: it hung up; trying "
                                                 "again in 1 s (try 1)..."),
                                  3000);
        QCOMPARE(ButtonStates(dialog), kAfterStart);
        // Screen readers hear the loss once, not each countdown to the next try.
        auto* status = dialog.findChild<StatusLine*>(QStringLiteral("statusLine"));
        QCOMPARE(status->lastAnnounced(), QStringLiteral("Lost the family 9 camera at 192.168.31.1: it hung up"));
        QTest::qWait(5000);
        QVERIFY2(status->lastAnnounced().startsWith(QStringLiteral("Lost ")), qPrintable(status->lastAnnounced()));
        cameraOn();
        QTRY_VERIFY_WITH_TIMEOUT(streaming.match(dialog.statusText()).hasMatch(), 15000);
        QVERIFY2(status->lastAnnounced().startsWith(QStringLiteral("Pictures from the family 9 camera at 192.168.31.1 again after ")),
                 qPrintable(status->lastAnnounced()));
        QVERIFY(m_camera->commands().size() >= 2);
        QCOMPARE(m_camera->commands()[0].bytes, Greet1);
        QCOMPARE(ButtonStates(dialog), kAfterStart);

        m_camera.reset();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.statusText().startsWith(QStringLiteral("Lost ")), 3000);
        QElapsedTimer stopping;
        stopping.start();
        QTest::mouseClick(Button(dialog, ControlId::Stop), Qt::LeftButton);
        QVERIFY(stopping.elapsed() < 1000);
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        QCOMPARE(dialog.client()->running.load(), 0);
        QCOMPARE(dialog.client()->sock.load(), -1);
    }

    // Pictures that arrive but cannot be shown are told for what they are: too large, with their size and
    // the limit; a stream faster than any camera's, as not the camera's video. Neither is taken for a
    // silent camera, so the camera is not dialled again (it was once told "may be off" and redialled
    // every few seconds).
    void picturesThatCannotBeShownAreTold_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("junk");
        QTest::addColumn<QString>("expected");
        QTest::newRow("too wide") << 9 << 4098 << 160 << false
                                  << QStringLiteral("Pictures from the family 9 camera at 192.168.31.1 are 4098x160, "
                                                    "larger than the 4096x4096 that can be shown.");
        QTest::newRow("junk units") << 5 << 320 << 240 << true
                                    << QStringLiteral("What arrives from the family 5 camera at 192.168.34.1 cannot "
                                                      "be its video: far more pictures than a camera sends, so at "
                                                      "most 60 a second are taken.");
    }

    void picturesThatCannotBeShownAreTold() {
        QFETCH(int, family);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, junk);
        QFETCH(QString, expected);
        camsim::SimOptions options = CameraOnFixedPorts(family, 5);
        options.width = width;
        options.height = height;
        options.junkUnits = junk;
        m_camera = std::make_unique<camsim::CameraSimulator>(options);
        QVERIFY2(m_camera->Start(), m_camera->error().c_str());
        CVindrelDlg& dialog = OpenWindow(LinkConfig::Loopback(family == 5 ? "192.168.34.100" : "192.168.31.100",
                                                              options.commandPort, options.tcpPort,
                                                              FreePort(SOCK_DGRAM)));
        Start();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.statusText(), expected, 8000);
        // Past the keeper's silence limit (3 s) and its first pause: the stream was never started again.
        QTest::qWait(4500);
        QCOMPARE(dialog.statusText(), expected);
        int greetings = 0;
        for (const camsim::SeenCommand& command : m_camera->commands())
            greetings += command.bytes == Greet1 ? 1 : 0;
        QCOMPARE(greetings, 1);
        QVERIFY(dialog.picturesReceived() <= (junk ? 60u * 10 : 0u));
    }

    // A camera that loses frames on the way: the streaming line says how many.
    void lostFramesAreTold() {
        camsim::SimOptions options;
        options.family = 8;
        options.width = 320;
        options.height = 240;
        options.lossRate = 0.05;
        options.udpTargetPort = FreePort(SOCK_DGRAM);
        m_camera = std::make_unique<camsim::CameraSimulator>(options);
        QVERIFY2(m_camera->Start(), m_camera->error().c_str());
        CVindrelDlg& dialog = OpenWindow(LinkConfig::Loopback("192.168.29.100", m_camera->commandPort(),
                                                              m_camera->tcpPort(), options.udpTargetPort));
        Start();
        const QRegularExpression lossy(QStringLiteral(
            R"(^Streaming from the family 8 camera at 192\.168\.29\.1: 320x240, \d+ pictures/s, [1-9]\d* frames lost$)"));
        QTRY_VERIFY_WITH_TIMEOUT(lossy.match(dialog.statusText()).hasMatch(), 8000);
    }

    // The line's own rules, with short holds: progress waits for a notice's and a problem's hold (a problem
    // no longer stands for good), a step and a notice replace anything at once, a step gives way to progress
    // at once, and GiveWay lets progress in before the hold. Only what is not progress is announced.
    void statusLineHoldsThenGivesWay() {
        QWidget parent;
        StatusLine line(&parent, StatusLine::Holds{100, 200});
        QStringList announced;
        connect(&line, &StatusLine::announced, [&](const QString& text) { announced << text; });
        const auto progress = [&](int n) {
            return line.Show(QStringLiteral("%1 pictures/s").arg(n), StatusLine::Kind::Progress);
        };
        QVERIFY(progress(25));
        QVERIFY(line.Show(QStringLiteral("It failed."), StatusLine::Kind::Problem));
        QVERIFY(!progress(26));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(progress(27), 2000);
        QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(line.Show(QStringLiteral("Saved."), StatusLine::Kind::Notice));
        QVERIFY(!progress(28));
        QTRY_VERIFY_WITH_TIMEOUT(progress(29), 2000);
        QVERIFY(line.Show(QStringLiteral("Connecting..."), StatusLine::Kind::Step));
        QVERIFY(progress(30));
        QVERIFY(line.Show(QStringLiteral("It failed again."), StatusLine::Kind::Problem));
        QVERIFY(line.Show(QStringLiteral("Saved."), StatusLine::Kind::Notice));
        line.GiveWay();
        QVERIFY(progress(31));
        QCOMPARE(line.fullText(), QStringLiteral("31 pictures/s"));
        QCOMPARE(announced, (QStringList{QStringLiteral("It failed."), QStringLiteral("Saved."),
                                         QStringLiteral("Connecting..."), QStringLiteral("It failed again."),
                                         QStringLiteral("Saved.")}));
    }

    // Streaming figures once a second; P saves a photo and names it, a click on the name shows it; R
    // records with its time and size and then names what it saved; Ctrl+Q closes. P and R do nothing
    // while their buttons are disabled.
    void streamingPhotoAndRecordingAreTold() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        m_dialog = OpenStreamingWindow(m_camera, false);
        CVindrelDlg& dialog = *m_dialog;
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_P);
        QTest::keyClick(&dialog, Qt::Key_R);
        QTRY_VERIFY(!dialog.connecting());
        QVERIFY(dialog.lastPhotoPath().empty());
        QVERIFY(!dialog.client()->recorder.recording);
        QCOMPARE(ButtonStates(dialog), kAfterStart);

        const QRegularExpression streaming(QStringLiteral(
            R"(^Streaming from the family 8 camera at 192\.168\.29\.1: 640x480, ([1-9]\d*) pictures/s$)"));
        QTRY_VERIFY_WITH_TIMEOUT(streaming.match(dialog.statusText()).hasMatch(), 5000);
        QTRY_VERIFY(!dialog.recovering());

        QTest::keyClick(&dialog, Qt::Key_P);
        QVERIFY(!dialog.lastPhotoPath().empty());
        const QString photo = QString::fromStdString(dialog.lastPhotoPath());
        // Named with its folder.
        QCOMPARE(dialog.statusText(), QStringLiteral("Photo saved: ") + photo);
        auto* status = dialog.findChild<StatusLine*>(QStringLiteral("statusLine"));
        QVERIFY(status);
        QTest::mouseClick(status, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.front().toLocalFile(), QFileInfo(photo).absolutePath());
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        QTest::keyClick(&dialog, Qt::Key_R);
        QVERIFY(dialog.client()->recorder.recording);
        const QRegularExpression recording(
            QStringLiteral(R"(^Recording (\S+\.mp4) at 640x480: 0:0([2-9]), (\d+\.\d) MB$)"));
        QTRY_VERIFY_WITH_TIMEOUT(recording.match(dialog.statusText()).hasMatch(), 10000);
        const QString name = recording.match(dialog.statusText()).captured(1);
        QTest::keyClick(&dialog, Qt::Key_R);
        QVERIFY(!dialog.client()->recorder.recording);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.statusText().startsWith(QStringLiteral("Recording saved: ")), 10000);
        QVERIFY2(dialog.statusText().startsWith(QStringLiteral("Recording saved: ") +
                                                QString::fromStdString(dialog.lastRecordingPath()) + " ("),
                 qPrintable(dialog.statusText()));
        // The length is the recording's own, which a loaded machine may make shorter than the wall time.
        QVERIFY2(
            QRegularExpression(QStringLiteral(R"(\(\d+:\d\d\)\.$)")).match(dialog.statusText()).hasMatch(),
            qPrintable(dialog.statusText()));
        QCOMPARE(QFileInfo(QString::fromStdString(dialog.lastRecordingPath())).fileName(), name);

        QTest::keyClick(&dialog, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!dialog.isVisible());
        QVERIFY(dialog.client() == nullptr);
    }
};

QTEST_MAIN(FeedbackTest)
#include "FeedbackTest.moc"
