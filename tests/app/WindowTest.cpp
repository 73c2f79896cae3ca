// The window without a camera: layout, button states, keys, timers, the About box, PlayBack, photos
// from pictures handed in by a thread, the fit-and-centre arithmetic, names and the command line.
#include "AppTestSupport.h"

#include "app/CAboutDlg.h"
#include "app/CVindrelApp.h"
#include "station/CameraChoice.h"
#include "app/CommandLine.h"
#include "app/DialogUnits.h"
#include "app/FitPicture.h"
#include "app/MyCStatic.h"
#include "app/SingleInstance.h"
#include "app/StatusLine.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <thread>

using namespace apptest;

namespace {

// The Record button's text colour when it can be clicked; disabled, it keeps the style's greyed text, so
// that it never looks clickable when it is not.
void ExpectRecordText(const QPushButton* record, const QColor& colour) {
    QCOMPARE(record->palette().color(QPalette::Active, QPalette::ButtonText), colour);
    QCOMPARE(record->palette().color(QPalette::Inactive, QPalette::ButtonText), colour);
    const QColor greyed = QApplication::palette(record).color(QPalette::Disabled, QPalette::ButtonText);
    QCOMPARE(record->palette().color(QPalette::Disabled, QPalette::ButtonText), greyed);
    QVERIFY(greyed != colour);
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<CVindrelDlg> m_dialog;

    CVindrelDlg& NewDialog() {
        m_dialog = std::make_unique<CVindrelDlg>(CVindrelDlg::Options{NoCameraConfig(), {}});
        return *m_dialog;
    }
    QLabel* ZoomLabel() const { return m_dialog->findChild<QLabel*>(QString::number(ControlId::ZoomLabel)); }

  private slots:
    void initTestCase() { QVERIFY(EnterScratchFolder(m_dir)); }

    void cleanup() { m_dialog.reset(); }

    // Wrong ids, captions or a layout that ignores the font would show here.
    void layoutFollowsTheTemplate() {
        CVindrelDlg& dialog = NewDialog();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Vindrel 2.1"));
        const DialogUnits du(dialog.font());
        QVERIFY(du.baseX() > 2 && du.baseY() > 6);
        struct Row {
            int id;
            const char* caption;
            QRect units;
        };
        const Row rows[] = {{ControlId::Start, "Start", {486, 46, 50, 14}},
                            {ControlId::Stop, "Stop", {485, 75, 50, 14}},
                            {ControlId::TakePhoto, "Take Photo", {485, 102, 50, 14}},
                            {ControlId::Record, "Record", {484, 132, 50, 14}},
                            {ControlId::PlayBack, "PlayBack", {484, 164, 50, 14}}};
        for (const Row& row : rows) {
            QPushButton* button = Button(dialog, row.id);
            QVERIFY(button);
            QCOMPARE(button->text(), QString::fromLatin1(row.caption));
            QCOMPARE(button->geometry(),
                     du.Rect(row.units.x(), row.units.y(), row.units.width(), row.units.height()));
        }
        QCOMPARE(dialog.videoView()->geometry(), du.Rect(16, 15, 441, 304));
        QCOMPARE(ZoomLabel()->geometry(), du.Rect(474, 282, 66, 30));
        // Taller than the template by what the two-line status line needs beyond its one line.
        const QRect status = dialog.findChild<QLabel*>(QStringLiteral("statusLine"))->geometry();
        QCOMPARE(status.topLeft(), du.Rect(16, 321, 524, 14).topLeft());
        QCOMPARE(status.width(), du.X(524));
        QVERIFY(status.height() >= 2 * dialog.fontMetrics().lineSpacing());
        QCOMPARE(dialog.size(), QSize(du.X(550), du.Y(337) + status.height() - du.Y(14)));
        QCOMPARE(dialog.defaultSize(), dialog.size());
        QVERIFY(ZoomLabel()->text().isEmpty());
        QCOMPARE(ZoomLabel()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(ZoomLabel()->font().weight(), QFont::DemiBold);
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        // The media folder is made at initialisation under the current directory.
        QCOMPARE(QString::fromStdString(dialog.mediaPath()), QDir::current().absoluteFilePath("media") + "/");
        QVERIFY(QDir(QString::fromStdString(dialog.mediaPath())).exists());
    }

    // A sentence too long for one line at the default size, naming a path in the home folder, must be
    // readable whole: it wraps within the line's box, shows the path from "~", and the tooltip holds all of
    // it. It used to end mid-path at the window's edge.
    void longStatusSentenceIsReadableWhole() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        const QString home = QDir::homePath();
        const QString kept = home + QStringLiteral("/.local/state/vindrel/unfinished/2026_12_13_041503.mp4");
        const QString sentence =
            QStringLiteral("The recording could not be finished in %1: no space left on the device. What was "
                           "recorded is kept in %2.")
                .arg(QDir::current().absoluteFilePath(QStringLiteral("media")), kept);
        dialog.ShowProblem(sentence, kept);
        auto* line = dialog.findChild<StatusLine*>(QStringLiteral("statusLine"));
        QVERIFY(line->fontMetrics().horizontalAdvance(sentence) > line->width()); // really too long for one line
        QVERIFY(line->wordWrap());
        QVERIFY2(line->heightForWidth(line->width()) <= line->height(),
                 qPrintable(QStringLiteral("%1 > %2").arg(line->heightForWidth(line->width())).arg(line->height())));
        QVERIFY(line->text().contains(QStringLiteral("~/.local/state/vindrel/unfinished/2026_12_13_041503.mp4")));
        QVERIFY(line->toolTip().contains(sentence));
        QCOMPARE(line->file(), kept);
        QCOMPARE(dialog.statusText(), line->text());
    }

    // Home as "~" only where the home folder starts a path.
    void homeShownAsTilde() {
        const QString home = QStringLiteral("/home/ann");
        QCOMPARE(WithHomeAsTilde(QStringLiteral("kept in /home/ann/v/x.mp4."), home), QStringLiteral("kept in ~/v/x.mp4."));
        QCOMPARE(WithHomeAsTilde(QStringLiteral("/home/ann"), home), QStringLiteral("~"));
        QCOMPARE(WithHomeAsTilde(QStringLiteral("in /home/ann2/x"), home), QStringLiteral("in /home/ann2/x"));
        QCOMPARE(WithHomeAsTilde(QStringLiteral("in /data/home/ann/x"), home), QStringLiteral("in /data/home/ann/x"));
        QCOMPARE(WithHomeAsTilde(QStringLiteral("(/home/ann/x)"), home), QStringLiteral("(~/x)"));
    }

    void dialogUnitsRoundLikeWindows() {
        const DialogUnits du(6, 13);
        QCOMPARE(du.X(4), 6);
        QCOMPARE(du.X(550), 825);
        QCOMPARE(du.X(1), 2); // 1.5 rounds up
        QCOMPARE(du.Y(8), 13);
        QCOMPARE(du.Y(337), 548); // 547.625
        QCOMPARE(du.Y(1), 2);     // 1.625
    }

    // Start without a camera goes back to the stopped buttons once the search has ended, and says why;
    // Stop then changes nothing and does not call the client.
    void buttonStatesWithoutCamera() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QTest::mouseClick(Button(dialog, ControlId::Start), Qt::LeftButton);
        QCOMPARE(ButtonStates(dialog), (std::vector<bool>{false, true, false, false, true}));
        QCOMPARE(ZoomLabel()->text(), QStringLiteral("x 1.0"));
        QVERIFY(dialog.timerActive(kZoomTimer));
        QTRY_VERIFY(!dialog.connecting());
        QCOMPARE(dialog.client()->running.load(), 0);
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        QVERIFY(dialog.statusText().contains(QStringLiteral("no wireless adapter")));
        // The read-out goes 800 ms after it was set.
        QTRY_VERIFY_WITH_TIMEOUT(ZoomLabel()->text().isEmpty(), 3000);
        QVERIFY(!dialog.timerActive(kZoomTimer));

        dialog.OnBnClickedStop();
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        QCOMPARE(Button(dialog, ControlId::Record)->text(), QStringLiteral("Record"));
        QVERIFY(!dialog.timerActive(kBlinkTimer));
        QVERIFY(ZoomLabel()->text().isEmpty());
    }

    // Enter does nothing, except on a focused button, which it presses as in any dialog.
    void enterPressesOnlyAFocusedButton() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.videoView()->setFocus();
        QTest::keyClick(dialog.videoView(), Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Enter);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.client());
        QCOMPARE(ButtonStates(dialog), kAfterCreation);
        QVERIFY(!dialog.statusText().startsWith(QStringLiteral("No camera found")));

        QPushButton* start = Button(dialog, ControlId::Start);
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Return);
        QTRY_VERIFY(dialog.statusText().startsWith(QStringLiteral("No camera found")));
    }

    // Esc goes through OnCancel: the client is stopped and gone, Record is reset, the window has closed.
    void escapeClosesThroughOnCancel() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.OnBnClickedStart();
        dialog.OnTimer(kBlinkTimer);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.client() == nullptr);
        QCOMPARE(Button(dialog, ControlId::Record)->text(), QStringLiteral("Record"));
        ExpectRecordText(Button(dialog, ControlId::Record), QColor(0, 0, 0));
        // Handlers after close find no client and do nothing.
        dialog.OnBnClickedStart();
        dialog.OnMouseWheel(120);
        dialog.OnBnClickedTakePhoto();
    }

    void closeBoxClosesThroughOnCancel() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(dialog.close());
        QVERIFY(dialog.client() == nullptr);
    }

    void blinkTimerAlternatesRedAndBlack() {
        CVindrelDlg& dialog = NewDialog();
        QPushButton* record = Button(dialog, ControlId::Record);
        QVERIFY(!dialog.blinkOn());
        dialog.OnTimer(kBlinkTimer);
        QVERIFY(dialog.blinkOn());
        QVERIFY(!record->isEnabled());
        ExpectRecordText(record, QColor(255, 0, 0));
        dialog.OnTimer(kBlinkTimer);
        ExpectRecordText(record, QColor(0, 0, 0));
    }

    // While stopped the wheel changes nothing even over the video area; the mouse rule follows moves.
    void wheelWhileStoppedChangesNothing() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseMove(dialog.videoView(), dialog.videoView()->rect().center());
        QTRY_VERIFY(dialog.mouseOverVideo());
        dialog.OnMouseWheel(120);
        QCOMPARE(dialog.zoom(), 1.0f);
        QVERIFY(ZoomLabel()->text().isEmpty());
        QTest::mouseMove(Button(dialog, ControlId::Start), QPoint(5, 5));
        QTRY_VERIFY(!dialog.mouseOverVideo());
        QTest::mouseMove(dialog.videoView(), QPoint(3, 3));
        QTRY_VERIFY(dialog.mouseOverVideo());
        QTest::mouseMove(&dialog, QPoint(2, 2));
        QTRY_VERIFY(!dialog.mouseOverVideo());
    }

    void fitAndCentre_data() {
        QTest::addColumn<int>("pw");
        QTest::addColumn<int>("ph");
        QTest::addColumn<int>("areaWidth");
        QTest::addColumn<int>("areaHeight");
        QTest::addColumn<QRect>("expected");
        // The two worked examples.
        QTest::newRow("4:3 in 662x494") << 640 << 480 << 662 << 494 << QRect(2, 0, 658, 494);
        QTest::newRow("16:9 in 662x494") << 1280 << 720 << 662 << 494 << QRect(0, 61, 662, 372);
        QTest::newRow("4:3 in 16:9") << 640 << 480 << 1280 << 720 << QRect(160, 0, 960, 720);
        QTest::newRow("16:9 in 4:3") << 1280 << 720 << 640 << 480 << QRect(0, 60, 640, 360);
        QTest::newRow("16:9 in 16:9") << 1920 << 1080 << 640 << 360 << QRect(0, 0, 640, 360);
        QTest::newRow("4:3 in 4:3") << 320 << 240 << 800 << 600 << QRect(0, 0, 800, 600);
        QTest::newRow("16:9 in odd 4:3") << 1920 << 1080 << 801 << 601 << QRect(0, 75, 801, 450);
        QTest::newRow("4:3 in odd 16:9") << 640 << 480 << 1281 << 721 << QRect(160, 0, 961, 721);
        QTest::newRow("empty picture") << 0 << 480 << 662 << 494 << QRect(0, 0, 0, 0);
        QTest::newRow("empty area") << 640 << 480 << 0 << 494 << QRect(0, 0, 0, 0);
    }

    void fitAndCentre() {
        QFETCH(int, pw);
        QFETCH(int, ph);
        QFETCH(int, areaWidth);
        QFETCH(int, areaHeight);
        QFETCH(QRect, expected);
        const FitRect fit = FitPicture(pw, ph, areaWidth, areaHeight);
        QCOMPARE(QRect(fit.x, fit.y, fit.width, fit.height), expected);
    }

    // The view draws the picture into exactly the fitted rectangle; the bands around it show the window's
    // background, as the area did before the picture came.
    void viewPaintsIntoTheFittedRectangle() {
        MyCStatic view;
        view.resize(662, 494);
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = 1280;
        bitmap->height = 720;
        bitmap->pixels.assign(size_t(1280) * 720 * 4, 0);
        for (size_t i = 0; i < bitmap->pixels.size(); i += 4) {
            bitmap->pixels[i + 2] = 255; // red
            bitmap->pixels[i + 3] = 255;
        }
        const PicturePtr picture = PictureOf(*bitmap);
        const BitmapPtr shown = ToBitmap(*picture);
        const QColor red(shown->pixels[2], shown->pixels[1], shown->pixels[0]);
        QVERIFY(red.red() >= 250 && red.green() <= 5 && red.blue() <= 5);
        view.SetPicture(picture);
        QImage canvas(view.size(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        view.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
        QCOMPARE(view.picturesPainted(), uint64_t(1));
        QCOMPARE(QColor(canvas.pixel(331, 61)), red);
        QCOMPARE(QColor(canvas.pixel(331, 432)), red);
        const QColor background = view.palette().color(QPalette::Window);
        QVERIFY(background != red);
        QCOMPARE(QColor(canvas.pixel(331, 60)), background);
        QCOMPARE(QColor(canvas.pixel(331, 433)), background);
        QCOMPARE(QColor(canvas.pixel(0, 0)), QColor(Qt::black)); // the frame
    }

    // Wherever the view paints (straight into 32-bit images, at an offset; through Qt where only part of
    // the view is painted), it shows the same pixels.
    void viewShowsTheSamePictureOnEveryDevice() {
        // Small enough that Qt converts images on this thread alone.
        MyCStatic view;
        view.resize(250, 170);
        view.SetPicture(MakePicture(320, 180, 3));
        QImage reference(view.size(), QImage::Format_RGB32);
        view.render(&reference, QPoint(), QRegion(), QWidget::RenderFlags());
        struct Case {
            QImage::Format format;
            QPoint offset;
            QRegion part;
        };
        const QRegion lowerHalf(QRect(0, 85, 250, 85));
        for (const Case& c : {Case{QImage::Format_RGB32, QPoint(9, 5), QRegion()},
                              Case{QImage::Format_ARGB32_Premultiplied, QPoint(), QRegion()},
                              Case{QImage::Format_RGB32, QPoint(), lowerHalf}}) {
            QImage canvas(view.size() + QSize(c.offset.x(), c.offset.y()), c.format);
            canvas.fill(Qt::white);
            view.render(&canvas, c.offset, c.part, QWidget::RenderFlags());
            // A part lands with its top-left corner at the offset.
            const QRect drawn = c.part.isEmpty() ? view.rect() : c.part.boundingRect();
            int wrong = 0;
            for (int y = drawn.top(); y <= drawn.bottom(); ++y)
                for (int x = drawn.left(); x <= drawn.right(); ++x)
                    wrong += canvas.pixel(QPoint(x, y) - drawn.topLeft() + c.offset) != reference.pixel(x, y);
            QVERIFY2(wrong == 0, qPrintable(QStringLiteral("format %1: %2 pixels differ").arg(c.format).arg(wrong)));
        }
    }

    // The video area takes what the window gains or loses, the buttons keep their place at the right
    // edge, and the picture is fitted and centred in the area at every size and in fullscreen.
    void videoAreaGrowsWithTheWindow() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const DialogUnits du(dialog.font());
        const QSize base = dialog.size();
        const QRect video = du.Rect(16, 15, 441, 304);
        const QRect start = du.Rect(486, 46, 50, 14);
        const QRect label = du.Rect(474, 282, 66, 30);
        const PicturePtr picture = MakePicture(1280, 720);
        const BitmapPtr red = ToBitmap(*picture);
        dialog.videoView()->SetPicture(picture);
        auto paintedAt = [&](const QRect& fit) {
            QWidget* view = dialog.videoView();
            QImage canvas(view->size(), QImage::Format_RGB32);
            canvas.fill(Qt::white);
            view->render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
            // The picture's corners land on the fitted rectangle's corners, nearest-neighbour.
            auto source = [&](int x, int y) {
                const uint8_t* p = red->pixels.data() + (size_t(y) * 1280 + x) * 4;
                return QColor(p[2], p[1], p[0]);
            };
            QCOMPARE(QColor(canvas.pixel(fit.topLeft())), source(0, 0));
            QCOMPARE(QColor(canvas.pixel(fit.bottomRight())), source(1279, 719));
        };
        for (const QSize grow : {QSize(0, 0), QSize(300, 200), QSize(900, 100), QSize(-100, -80)}) {
            dialog.resize(base + grow);
            QCOMPARE(dialog.size(), base + grow);
            QCOMPARE(dialog.videoView()->geometry(), video.adjusted(0, 0, grow.width(), grow.height()));
            QCOMPARE(Button(dialog, ControlId::Start)->geometry(), start.translated(grow.width(), 0));
            QCOMPARE(ZoomLabel()->geometry(), label.translated(grow.width(), grow.height()));
            const QRect area = dialog.videoView()->rect();
            const FitRect fit = FitPicture(1280, 720, area.width(), area.height());
            paintedAt(QRect(fit.x, fit.y, fit.width, fit.height));
        }
        dialog.resize(base);
        QCOMPARE(dialog.videoView()->geometry(), video);

        QTest::keyClick(&dialog, Qt::Key_F11);
        QVERIFY(dialog.fullScreen());
        QTRY_VERIFY(dialog.isFullScreen());
        QTRY_COMPARE(dialog.videoView()->geometry(), dialog.rect());
        QVERIFY(!Button(dialog, ControlId::Start)->isVisible());
        const FitRect full = FitPicture(1280, 720, dialog.width(), dialog.height());
        paintedAt(QRect(full.x, full.y, full.width, full.height));
    }

    // Esc leaves fullscreen and never closes the window from there; F11 and double-clicks toggle it, a
    // Ctrl double-click does not.
    void fullScreenKeysAndDoubleClicks() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect video = dialog.videoView()->geometry();
        QTest::mouseDClick(dialog.videoView(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QVERIFY(dialog.fullScreen());
        QTest::keyClick(dialog.videoView(), Qt::Key_Escape);
        QVERIFY(!dialog.fullScreen());
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.client() != nullptr);
        QTRY_COMPARE(dialog.videoView()->geometry(), video);
        QVERIFY(Button(dialog, ControlId::Start)->isVisible());

        QTest::keyClick(&dialog, Qt::Key_F11);
        QVERIFY(dialog.fullScreen());
        QTest::mouseDClick(dialog.videoView(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QVERIFY(!dialog.fullScreen());
        QTest::mouseDClick(dialog.videoView(), Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
        QVERIFY(!dialog.fullScreen());
        QTest::keyClick(&dialog, Qt::Key_F11);
        QTest::keyClick(&dialog, Qt::Key_F11);
        QVERIFY(!dialog.fullScreen());
        // Out of fullscreen, Esc closes as before.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QVERIFY(dialog.client() == nullptr);
    }

    // What the window remembers comes back in the next run from the same settings file; a --media folder
    // counts for its run only; without a settings file nothing is read or written.
    void settingsSurviveARestart() {
        const QString settings = m_dir.filePath(QStringLiteral("settings/vindrel.ini"));
        const QString chosen = m_dir.filePath(QStringLiteral("chosen media"));
        QRect geometry;
        {
            CVindrelDlg dialog(CVindrelDlg::Options{NoCameraConfig(), {}, settings, {}});
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QVERIFY(dialog.statusText().contains(QString::fromStdString(dialog.mediaPath())));
            QMenu menu;
            dialog.FillContextMenu(menu);
            QStringList entries;
            for (QAction* action : menu.actions())
                entries << action->text();
            QVERIFY(entries.contains(QStringLiteral("Media folder...")));
            QVERIFY(dialog.SetMediaFolder(chosen));
            QCOMPARE(QString::fromStdString(dialog.mediaPath()), chosen + "/");
            QVERIFY(QFileInfo(chosen).isDir());
            QVERIFY(dialog.statusText().contains(chosen));
            // A file where the folder should be: refused in plain words, the old folder kept.
            QFile blocker(m_dir.filePath(QStringLiteral("a file")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            QVERIFY(!dialog.SetMediaFolder(blocker.fileName()));
            QVERIFY(!dialog.lastProblem().isEmpty());
            QCOMPARE(QString::fromStdString(dialog.mediaPath()), chosen + "/");
            QTest::keyClick(&dialog, Qt::Key_Left, Qt::ControlModifier);
            QTest::keyClick(&dialog, Qt::Key_M);
            QCOMPARE(dialog.orientation(), (Orientation{3, true}));
            dialog.resize(dialog.size() + QSize(120, 90));
            dialog.move(40, 30);
            geometry = dialog.geometry();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        }
        QVERIFY(QFileInfo::exists(settings));
        {
            CVindrelDlg dialog(CVindrelDlg::Options{NoCameraConfig(), {}, settings, {}});
            QCOMPARE(QString::fromStdString(dialog.mediaPath()), chosen + "/");
            QCOMPARE(dialog.geometry(), geometry);
            QCOMPARE(dialog.orientation(), (Orientation{3, true}));
            QCOMPARE(dialog.client()->pipeline.orientation.load(), PackOrientation({3, true}));
            QCOMPARE(dialog.videoView()->size(), DialogUnits(dialog.font()).Rect(16, 15, 441, 304).size() + QSize(120, 90));
            dialog.close();
        }
        {
            const QString once = m_dir.filePath(QStringLiteral("just this run"));
            CVindrelDlg dialog(CVindrelDlg::Options{NoCameraConfig(), {}, settings, once.toStdString()});
            QCOMPARE(QString::fromStdString(dialog.mediaPath()), once + "/");
            QVERIFY(QFileInfo(once).isDir());
            dialog.close();
        }
        {
            CVindrelDlg dialog(CVindrelDlg::Options{NoCameraConfig(), {}, settings, {}});
            QCOMPARE(QString::fromStdString(dialog.mediaPath()), chosen + "/");
            dialog.close();
        }
        // No settings file: the original size and the default folder, whatever was remembered elsewhere.
        CVindrelDlg plain(CVindrelDlg::Options{NoCameraConfig(), {}});
        QCOMPARE(plain.size(), plain.defaultSize());
        QCOMPARE(plain.orientation(), Orientation{});
        QCOMPARE(QString::fromStdString(plain.mediaPath()), QDir::current().absoluteFilePath("media") + "/");
    }

    void aboutBoxFromSystemCommandAndF1() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QString title;
        CloseModalSoon(&title);
        dialog.OnSysCommand(kIdmAboutBox);
        QCOMPARE(title, QStringLiteral("关于 Vindrel"));
        title.clear();
        CloseModalSoon(&title);
        QTest::keyClick(&dialog, Qt::Key_F1);
        QCOMPARE(title, QStringLiteral("关于 Vindrel"));

        CAboutDlg about;
        QStringList texts;
        for (QLabel* label : about.findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.contains(QStringLiteral("Vindrel，1.0 版")));
        // And this program's own version.
        QVERIFY(texts.contains(QStringLiteral("Vindrel " VINDREL_VERSION)));
        QCOMPARE(about.okButton()->text(), QStringLiteral("确定"));
    }

    // PlayBack runs the desktop's opener on the media folder; where there is none, a message says so and
    // where the folder is, its path copyable. The opener's own output never reaches the terminal.
    void playBackOpensTheMediaFolderOrSaysWhereItIs() {
        const QByteArray path = qgetenv("PATH");
        const QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString opened = bin.filePath(QStringLiteral("opened"));
        {
            QFile opener(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(opener.open(QIODevice::WriteOnly));
            opener.write(QStringLiteral("#!/bin/sh\nPATH=/usr/bin:/bin; echo noise; echo noise >&2; printf %s \"$1\" > %1.part && mv %1.part %1\n")
                             .arg(opened).toUtf8());
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        qputenv("PATH", bin.path().toLocal8Bit());
        QTest::mouseClick(Button(dialog, ControlId::PlayBack), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(opened));
        QFile said(opened);
        QVERIFY(said.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(said.readAll()), QString::fromStdString(dialog.mediaPath()));
        QVERIFY(!dialog.findChild<QMessageBox*>(QStringLiteral("folderUnopened")));

        // An opener that finds no file manager says so by its status (xdg-open: 3).
        {
            QFile opener(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(opener.open(QIODevice::WriteOnly | QIODevice::Truncate));
            opener.write("#!/bin/sh\necho 'no method available' >&2; exit 3\n");
        }
        QTest::mouseClick(Button(dialog, ControlId::PlayBack), Qt::LeftButton);
        QTRY_VERIFY(dialog.findChild<QMessageBox*>(QStringLiteral("folderUnopened")));
        dialog.findChild<QMessageBox*>(QStringLiteral("folderUnopened"))->close();
        QTRY_VERIFY(!dialog.findChild<QMessageBox*>(QStringLiteral("folderUnopened")));

        // No opener at all.
        const QTemporaryDir empty;
        qputenv("PATH", empty.path().toLocal8Bit());
        QTest::mouseClick(Button(dialog, ControlId::PlayBack), Qt::LeftButton);
        qputenv("PATH", path);
        QTRY_VERIFY(dialog.findChild<QMessageBox*>(QStringLiteral("folderUnopened")));
        auto* box = dialog.findChild<QMessageBox*>(QStringLiteral("folderUnopened"));
        QVERIFY(box->text().endsWith(QString::fromStdString(dialog.mediaPath())));
        QVERIFY(box->text().startsWith(QStringLiteral("No program could open the folder")));
        auto* copy = box->findChild<QAbstractButton*>(QStringLiteral("copyPath"));
        QVERIFY(copy);
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(dialog.mediaPath()));
    }

    void takePhotoBeforeTheFirstPictureWritesNothing() {
        CVindrelDlg& dialog = NewDialog();
        const QStringList before = MediaFiles(dialog);
        dialog.OnBnClickedStart();
        QTest::mouseClick(Button(dialog, ControlId::TakePhoto), Qt::LeftButton);
        QCOMPARE(MediaFiles(dialog), before);
        QVERIFY(dialog.lastPhotoPath().empty());
    }

    // Pictures come from another thread as they do from the receive thread; the photo is the last one,
    // at its own size, and photos within one second all survive.
    void photosAreTheLastPictureAndNeverReplaced() {
        CVindrelDlg& dialog = NewDialog();
        const qsizetype before = MediaFiles(dialog).size();
        std::vector<PicturePtr> pictures;
        for (int i = 0; i < 3; ++i)
            pictures.push_back(MakePicture(640, 480, i));
        std::thread receiver([&] {
            for (const PicturePtr& picture : pictures)
                DisplayFrame(picture, &dialog);
        });
        receiver.join();
        QCOMPARE(dialog.SnapshotImage(), pictures.back());

        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            dialog.OnBnClickedTakePhoto();
            paths << QString::fromStdString(dialog.lastPhotoPath());
        }
        QCOMPARE(MediaFiles(dialog).size(), before + 3);
        paths.removeDuplicates();
        QCOMPARE(paths.size(), 3);
        // Named by the local time; a second photo of the same second gets a numbered name.
        const QRegularExpression name(QStringLiteral("^\\d{4}_\\d\\d_\\d\\d_\\d{6}(_\\d+)?\\.jpg$"));
        for (const QString& path : paths)
            QVERIFY2(name.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
        for (const QString& path : paths) {
            const auto decoded = DecodeJpegFile(path.toStdString());
            QVERIFY(decoded);
            QCOMPARE(decoded->width, 640);
            QCOMPARE(decoded->height, 480);
            const double psnr = Psnr(*ToBitmap(*pictures.back()), *decoded);
            QVERIFY2(psnr > 35.0, qPrintable(QString("PSNR %1 dB").arg(psnr)));
            QVERIFY(Psnr(*ToBitmap(*pictures.front()), *decoded) < psnr - 3.0);
        }
    }

    // Many pictures while the GUI thread is busy: one repaint request, and it shows the newest picture.
    void slowScreenDropsPictures() {
        CVindrelDlg& dialog = NewDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        const uint64_t paintedBefore = dialog.videoView()->picturesPainted();
        std::vector<PicturePtr> pictures;
        for (int i = 0; i < 40; ++i)
            pictures.push_back(MakePicture(64, 48, i));
        std::thread receiver([&] {
            for (const PicturePtr& picture : pictures)
                DisplayFrame(picture, &dialog);
        });
        receiver.join();
        QCOMPARE(dialog.picturesReceived(), uint64_t(40));
        QCoreApplication::processEvents();
        QCOMPARE(dialog.videoView()->picture(), pictures.back());
        dialog.videoView()->repaint();
        QCOMPARE(dialog.videoView()->picturesPainted(), paintedBefore + 1);
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("family");
        QTest::addColumn<bool>("valid");
        QTest::newRow("none") << QStringList{} << false << "" << -1 << true;
        QTest::newRow("demo") << QStringList{"--demo"} << true << "" << -1 << true;
        QTest::newRow("camera") << QStringList{"--camera", "127.0.0.1", "--family", "9"} << false
                                << "127.0.0.1" << 9 << true;
        QTest::newRow("family first")
            << QStringList{"--family", "5", "--camera", "10.0.0.2"} << false << "10.0.0.2" << 5 << true;
        QTest::newRow("camera alone")
            << QStringList{"--camera", "127.0.0.1"} << false << "127.0.0.1" << -1 << false;
        QTest::newRow("family alone") << QStringList{"--family", "8"} << false << "" << 8 << false;
        QTest::newRow("family 7") << QStringList{"--camera", "127.0.0.1", "--family", "7"} << false
                                  << "127.0.0.1" << -1 << false;
        QTest::newRow("family text") << QStringList{"--camera", "127.0.0.1", "--family", "8x"} << false
                                     << "127.0.0.1" << -1 << false;
        QTest::newRow("host name") << QStringList{"--camera", "camera.local", "--family", "8"} << false << ""
                                   << -1 << false;
        QTest::newRow("missing value") << QStringList{"--camera"} << false << "" << -1 << false;
        QTest::newRow("demo and camera") << QStringList{"--demo", "--camera", "127.0.0.1", "--family", "8"}
                                         << true << "127.0.0.1" << 8 << false;
        QTest::newRow("unknown") << QStringList{"--fast"} << false << "" << -1 << false;
        QTest::newRow("verbose") << QStringList{"--verbose", "--demo"} << true << "" << -1 << true;
        QTest::newRow("qt options") << QStringList{"-platform", "offscreen", "--style=fusion", "-reverse", "--demo"}
                                    << true << "" << -1 << true;
        QTest::newRow("media") << QStringList{"--demo", "--media", "/tmp/shots"} << true << "" << -1 << true;
        QTest::newRow("media without folder") << QStringList{"--media"} << false << "" << -1 << false;
        QTest::newRow("qt option without value") << QStringList{"--demo", "-platform"} << true << "" << -1 << false;
    }

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, demo);
        QFETCH(QString, host);
        QFETCH(int, family);
        QFETCH(bool, valid);
        std::vector<std::string> list;
        for (const QString& arg : args)
            list.push_back(arg.toStdString());
        const AppOptions options = ParseCommandLine(list);
        QCOMPARE(options.error.empty(), valid);
        if (args.contains("offscreen"))
            QCOMPARE(options.platform, std::string("offscreen"));
        QCOMPARE(options.demo, demo);
        QCOMPARE(QString::fromStdString(options.cameraHost), host);
        QCOMPARE(options.family, family);
        if (valid && args.contains("--media"))
            QCOMPARE(options.mediaFolder, args.at(args.indexOf("--media") + 1).toStdString());
    }

    // The fixed-camera link must land in the right row of the real discovery table, and dial the host.
    void fixedCameraConfigFindsTheFamily() {
        for (int family : {5, 6, 8, 9}) {
            CVideoClient client(FixedCameraConfig("127.0.0.1", family));
            client.FindCamera();
            QCOMPARE(client.family, family);
            QCOMPARE(
                client.config().Dial(client.cameraAddress.empty() ? "192.168.29.1" : client.cameraAddress),
                std::string("127.0.0.1"));
        }
    }

    void socketFailureShowsOneMessageAndNoWindow() {
        QStringList messages;
        bool windowShown = false;
        CVindrelApp::Hooks hooks;
        hooks.socketsAvailable = [] { return false; };
        hooks.showMessage = [&](const QString& text) { messages << text; };
        hooks.windowShown = [&](CVindrelDlg&) { windowShown = true; };
        CVindrelApp app(AppOptions{}, QString(), hooks);
        QCOMPARE(app.InitInstance(), 1);
        QCOMPARE(messages, QStringList{QStringLiteral("Windows 套接字初始化失败。")});
        QVERIFY(!windowShown);
    }

    // The application runs the window until it closes; closing it ends InitInstance.
    // The first copy holds its lock file while it runs and removes it when it ends normally.
    void applicationRunsTheWindowUntilItCloses() {
        const QString marker = m_dir.filePath(QStringLiteral("vindrel-marker"));
        const QString lock = InstanceLockPath(marker);
        bool windowShown = false;
        bool lockWhileShown = false;
        CVindrelApp::Hooks hooks;
        hooks.windowShown = [&](CVindrelDlg& dialog) {
            windowShown = true;
            lockWhileShown = QFile::exists(lock);
            QCOMPARE(ButtonStates(dialog), kAfterCreation);
            dialog.OnCancel();
        };
        {
            CVindrelApp app(AppOptions{}, marker, hooks);
            QCOMPARE(app.InitInstance(), 0);
        }
        QVERIFY(windowShown);
        QVERIFY(lockWhileShown);
        QVERIFY(!QFile::exists(lock));
        QVERIFY(!QFile::exists(marker));

        // A lock another holder has let go of and removed is not ours: the path's own file is locked.
        auto first = std::make_unique<InstanceLock>();
        InstanceLock second;
        QVERIFY(first->Open(lock) && first->TryLock());
        QVERIFY(second.Open(lock) && !second.TryLock());
        first.reset();
        QVERIFY(!QFile::exists(lock));
        QVERIFY(second.TryLock());
        QVERIFY(QFile::exists(lock));
        InstanceLock third;
        QVERIFY(third.Open(lock) && !third.TryLock());
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
