// The window under a real window manager on a 1024x600 screen: its frame, title bar and close box
// included, lies on the screen, not only its content (with-x-desktop runs it on Xvfb with openbox).
#include "AppTestSupport.h"

#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace apptest;

class FrameTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;

  private slots:
    void initTestCase()
    {
        QVERIFY(EnterScratchFolder(m_dir));
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X server (run through with-x-desktop)");
    }

    void titleBarIsOnTheScreen()
    {
        CVindrelDlg dialog(CVindrelDlg::Options{NoCameraConfig(), {}});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect available = dialog.screen()->availableGeometry();
        QCOMPARE(available.size(), QSize(1024, 600));
        // The window manager framed it with a title bar.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.windowHandle()->frameMargins().top() > 0, 5000);
        const auto describe = [&] {
            const QRect frame = dialog.frameGeometry();
            return QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                .arg(frame.x())
                .arg(frame.y())
                .arg(frame.width())
                .arg(frame.height())
                .arg(available.width())
                .arg(available.height());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(dialog.frameGeometry().top() >= 0 && available.contains(dialog.frameGeometry()),
                                  qPrintable(describe()), 5000);
        dialog.OnCancel();
    }
};

QTEST_MAIN(FrameTest)
#include "FrameTest.moc"
