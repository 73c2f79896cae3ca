// The window's picture as a PipeWire camera, read by GStreamer's pipewiresrc inside a private PipeWire
// session (tests/app/with-pipewire): offered while the camera streams, told on the status line, remembered,
// and taken away again; without PipeWire, a failure that does not keep the status line.
#include "AppTestSupport.h"
#include "StreamingWindow.h"

#include "capture/CaptureTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

using namespace apptest;

namespace {

// Sets an environment variable (unsets it for a null value) until it goes.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class WebcamTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<camsim::CameraSimulator> m_camera;

    QString SettingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

  private slots:
    void initTestCase() { QVERIFY(EnterScratchFolder(m_dir)); }

    void cleanup() { m_camera.reset(); }

    void readByAProgramAndRemembered() {
        {
            std::unique_ptr<CVindrelDlg> dialog = OpenStreamingWindow(m_camera, true, SettingsFile());
            QCOMPARE(dialog->webcamNode(), 0u);
            dialog->SetWebcam(true);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->webcamNode() != 0, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->statusText().contains(QStringLiteral("; a webcam for other programs")), 5000);
            QMenu menu;
            const QAction* entry = ContextMenuEntry(*dialog, menu, QStringLiteral("Use as a webcam"));
            QVERIFY(entry != nullptr);
            QVERIFY(entry->isChecked());

            // Ten pictures of the camera's size reach a real consumer.
            const std::string frames = m_dir.filePath(QStringLiteral("frames.yuv")).toStdString();
            const std::string gst = RunCommand(
                "timeout 30 gst-launch-1.0 -q pipewiresrc path=" + std::to_string(dialog->webcamNode()) +
                " num-buffers=10 ! video/x-raw,format=I420,width=640,height=480 ! filesink location=" + frames +
                " 2>&1; echo status $?");
            QVERIFY2(gst.ends_with("status 0\n"), gst.c_str());
            QCOMPARE(QFileInfo(QString::fromStdString(frames)).size(), qint64(10) * 640 * 480 * 3 / 2);

            dialog->SetWebcam(false);
            QCOMPARE(dialog->webcamNode(), 0u);
            QCOMPARE(dialog->statusText(), QStringLiteral("The picture is no longer a webcam."));
            dialog->SetWebcam(true);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->webcamNode() != 0, 5000);
            dialog->OnCancel();
        }
        // Remembered: the next window offers it again once the camera streams.
        std::unique_ptr<CVindrelDlg> dialog = OpenStreamingWindow(m_camera, true, SettingsFile());
        QVERIFY(dialog->webcamChosen());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->webcamNode() != 0, 5000);
        // Stop takes it away with the stream.
        QTest::mouseClick(Button(*dialog, ControlId::Stop), Qt::LeftButton);
        QCOMPARE(dialog->webcamNode(), 0u);
        dialog->OnCancel();
    }

    // A runtime folder where no PipeWire runs: the failure is told, the choice shows unticked and is not
    // remembered, and the line is not kept by it: switching the webcam off gives the stream's line back at
    // once, Record shows the recording's line at once, and a photo's notice during the recording gives way
    // to the recording's line again.
    void failedWebcamDoesNotKeepTheLine() {
        const QString runtime = m_dir.filePath(QStringLiteral("no-pipewire"));
        QVERIFY(QDir().mkpath(runtime));
        const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        const ScopedEnv pipewireRuntime("PIPEWIRE_RUNTIME_DIR", runtime.toLocal8Bit());
        const ScopedEnv remote("PIPEWIRE_REMOTE", QByteArray());
        const QString settings = m_dir.filePath(QStringLiteral("no-pipewire.ini"));
        std::unique_ptr<CVindrelDlg> dialog = OpenStreamingWindow(m_camera, true, settings);
        const QRegularExpression streaming(QStringLiteral(
            R"(^Streaming from the family 8 camera at 192\.168\.29\.1: 640x480, ([1-9]\d*) pictures/s$)"));
        QTRY_VERIFY_WITH_TIMEOUT(streaming.match(dialog->statusText()).hasMatch(), 5000);

        const QString failure = QStringLiteral("The picture cannot be a webcam: PipeWire is not running for this "
                                               "user (is the pipewire service started?).");
        dialog->SetWebcam(true);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusText(), failure, 5000);
        QVERIFY(!dialog->webcamChosen());
        QMenu menu;
        const QAction* entry = ContextMenuEntry(*dialog, menu, QStringLiteral("Use as a webcam"));
        QVERIFY(entry != nullptr);
        QVERIFY(!entry->isChecked());
        QCOMPARE(QSettings(settings, QSettings::IniFormat).value(QStringLiteral("webcam/on")).toBool(), false);
        dialog->SetWebcam(false);
        QVERIFY2(streaming.match(dialog->statusText()).hasMatch(), qPrintable(dialog->statusText()));

        dialog->SetWebcam(true);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusText(), failure, 5000);
        QTRY_VERIFY(!dialog->recovering());
        QTest::mouseClick(Button(*dialog, ControlId::Record), Qt::LeftButton);
        const QRegularExpression recording(QStringLiteral(R"(^Recording \S+\.mp4 at 640x480: \d+:\d\d, \d+\.\d MB$)"));
        QVERIFY2(recording.match(dialog->statusText()).hasMatch(), qPrintable(dialog->statusText()));
        QTest::mouseClick(Button(*dialog, ControlId::TakePhoto), Qt::LeftButton);
        QVERIFY2(dialog->statusText().startsWith(QStringLiteral("Photo saved: ")), qPrintable(dialog->statusText()));
        QTRY_VERIFY_WITH_TIMEOUT(recording.match(dialog->statusText()).hasMatch(), 8000);
        dialog->OnCancel();
    }
};

QTEST_MAIN(WebcamTest)
#include "WebcamTest.moc"
