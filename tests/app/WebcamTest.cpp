// The window's picture as a PipeWire camera, read by GStreamer's pipewiresrc inside a private PipeWire
// session (tests/app/with-pipewire): offered while the camera streams, told on the status line, remembered,
// and taken away again.
#include "AppTestSupport.h"
#include "StreamingWindow.h"

#include "capture/CaptureTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QTest>

using namespace apptest;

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
};

QTEST_MAIN(WebcamTest)
#include "WebcamTest.moc"
