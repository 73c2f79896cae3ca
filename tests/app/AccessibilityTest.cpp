// The window for keyboard and screen-reader users, through Qt's accessibility interface: the tab order
// and what each control is called, the buttons pressed from the keyboard while streaming, the status line's
// changes told, the live picture's zoom in its description.
#include "StreamingWindow.h"

#include "app/MyCStatic.h"
#include "app/StatusLine.h"

#include <algorithm>

#include <QAccessible>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <functional>


using namespace apptest;

namespace {

QString Name(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("(none)");
}

QString Description(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Description) : QString();
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<camsim::CameraSimulator> m_camera;
    std::unique_ptr<CVindrelDlg> m_dialog;

    // The names of the controls that Tab visits, from the first button until it comes round again.
    QStringList TabWalk() {
        QWidget* first = QApplication::focusWidget();
        QStringList names;
        for (int i = 0; i < 20 && first; ++i) {
            QWidget* focused = QApplication::focusWidget();
            names << Name(focused);
            QTest::keyClick(focused, Qt::Key_Tab);
            if (QApplication::focusWidget() == first)
                break;
        }
        return names;
    }

    void FocusFirst() {
        m_dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
        for (int id : {ControlId::Start, ControlId::Stop})
            if (QPushButton* button = Button(*m_dialog, id); button->isEnabled()) {
                button->setFocus(Qt::TabFocusReason);
                return;
            }
    }

  private slots:
    void initTestCase() {
        // Its own state folder too: a recording of this test is never another test's to recover.
        QVERIFY(EnterScratchFolder(m_dir));
    }

    void cleanup() {
        m_dialog.reset();
        m_camera.reset();
    }

    // Disabled buttons are left out; every control visited has a name and a description.
    void tabOrderAndNames() {
        m_dialog = OpenStreamingWindow(m_camera, false);
        m_dialog->OnBnClickedStop();
        FocusFirst();
        QCOMPARE(TabWalk(), (QStringList{"Start", "PlayBack", "Live picture"}));

        m_dialog->OnBnClickedStart();
        QTRY_VERIFY_WITH_TIMEOUT(m_dialog->picturesReceived() > 0 && !m_dialog->connecting(), 10000);
        FocusFirst();
        QCOMPARE(TabWalk(), (QStringList{"Stop", "Take Photo", "Record", "PlayBack", "Live picture"}));

        for (int id : {ControlId::Start, ControlId::Stop, ControlId::TakePhoto, ControlId::Record,
                       ControlId::PlayBack, ControlId::VideoArea, ControlId::ZoomLabel}) {
            QObject* control = m_dialog->findChild<QWidget*>(QString::number(id));
            QVERIFY2(!Name(control).isEmpty(), qPrintable(QString::number(id)));
            QVERIFY2(!Description(control).isEmpty(), qPrintable(Name(control)));
        }
        QCOMPARE(Name(m_dialog->findChild<QWidget*>(QString::number(ControlId::ZoomLabel))), QStringLiteral("Zoom"));
        auto* status = m_dialog->findChild<StatusLine*>(QStringLiteral("statusLine"));
        QCOMPARE(Name(status), status->lastAnnounced());
    }

    // Space and Enter press the focused button, whichever it is: a table of button, key and what must
    // follow, run in order on one window. Space on Stop stops (it once took a photo instead); P is Take
    // Photo's own key.
    void focusedButtonTakesSpaceAndEnter() {
        // PlayBack runs the desktop's opener: here one that notes each folder it is given.
        const QDir bin(m_dir.filePath(QStringLiteral("bin")));
        QVERIFY(QDir().mkpath(bin.path()));
        const QString opened = m_dir.filePath(QStringLiteral("opened"));
        {
            QFile opener(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(opener.open(QIODevice::WriteOnly));
            opener.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toLocal8Bit());
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        const auto folders = [&] {
            QFile log(opened);
            return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
        };
        m_dialog = OpenStreamingWindow(m_camera);
        CVindrelDlg& dialog = *m_dialog;
        QTRY_VERIFY_WITH_TIMEOUT(dialog.picturesReceived() > 0, 10000);
        QTRY_VERIFY(!dialog.recovering());
        FocusFirst();
        const auto photos = [&] {
            return QDir(QString::fromStdString(dialog.mediaPath())).entryList({QStringLiteral("*.jpg")}).size();
        };
        const auto streaming = [&] { return dialog.picturesReceived() > 0 && !dialog.connecting() &&
                                            ButtonStates(dialog) == kAfterStart; };
        struct Press {
            int button; // 0: the key goes to the window
            Qt::Key key;
            std::function<bool()> done;
        };
        qsizetype photosBefore = 0;
        int openedBefore = 0;
        const std::vector<Press> presses{
            {ControlId::TakePhoto, Qt::Key_Space, [&] { return photos() == photosBefore + 1; }},
            {ControlId::TakePhoto, Qt::Key_Return, [&] { return photos() == photosBefore + 1; }},
            {0, Qt::Key_P, [&] { return photos() == photosBefore + 1; }},
            // Stopped once a picture is in the file: a recording of none is no recording.
            {ControlId::Record, Qt::Key_Space, [&] { return dialog.client()->recorder.firstPictureUs() >= 0; }},
            {ControlId::Record, Qt::Key_Return, [&] { return !dialog.lastRecordingPath().empty(); }},
            {ControlId::PlayBack, Qt::Key_Space, [&] { return folders() == openedBefore + 1; }},
            {ControlId::PlayBack, Qt::Key_Return, [&] { return folders() == openedBefore + 1; }},
            {ControlId::Stop, Qt::Key_Space,
             [&] { return ButtonStates(dialog) == kAfterCreation && photos() == photosBefore; }},
            {ControlId::Start, Qt::Key_Return, streaming},
            {ControlId::Stop, Qt::Key_Return, [&] { return ButtonStates(dialog) == kAfterCreation; }},
            {ControlId::Start, Qt::Key_Space, streaming},
        };
        for (const Press& press : presses) {
            const QString row = QStringLiteral("%1 on %2").arg(QKeySequence(press.key).toString()).arg(press.button);
            photosBefore = photos();
            openedBefore = folders();
            QWidget* target = &dialog;
            if (press.button != 0) {
                QPushButton* button = Button(dialog, press.button);
                QVERIFY2(button->isEnabled(), qPrintable(row));
                button->setFocus(Qt::TabFocusReason);
                QVERIFY2(button->hasFocus(), qPrintable(row));
                target = button;
            }
            QTest::keyClick(target, press.key);
            QTRY_VERIFY2_WITH_TIMEOUT(press.done(), qPrintable(row + QStringLiteral(": ") + dialog.statusText()), 10000);
        }
        qputenv("PATH", path);
    }

    // The Menu key and Shift+F10 open the context menu at the focused control, a button or the picture;
    // its entries show their keys.
    void contextMenuFromTheKeyboard() {
        m_dialog = OpenStreamingWindow(m_camera, false);
        CVindrelDlg& dialog = *m_dialog;
        FocusFirst();
        QTimer closer;
        QPoint openedAt;
        int openedWidth = 0;
        QStringList shortcuts;
        int opened = 0;
        connect(&closer, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            ++opened;
            openedAt = menu->pos();
            openedWidth = menu->width();
            shortcuts.clear();
            for (const QAction* action : menu->actions())
                if (!action->shortcut().isEmpty())
                    shortcuts << action->text() + QLatin1Char('=') + action->shortcut().toString();
            menu->close();
        });
        closer.start(10);
        QWidget* view = dialog.videoView();
        for (QWidget* focus : {static_cast<QWidget*>(Button(dialog, ControlId::PlayBack)), view}) {
            for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Menu), QKeyCombination(Qt::SHIFT, Qt::Key_F10)}) {
                const QString row = QKeySequence(keys).toString() + QStringLiteral(" on ") + Name(focus);
                // The offscreen platform does not always give the window back its activation when a menu closes.
                dialog.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&dialog));
                focus->setFocus(Qt::TabFocusReason);
                const int before = opened;
                QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
                QTRY_VERIFY2(opened == before + 1, qPrintable(row));
                // At the focused control; a menu too wide to fit there is moved in from the screen's edge.
                const QPoint centre = focus->mapToGlobal(focus->rect().center());
                const int right = focus->screen()->geometry().right() + 1;
                QCOMPARE(openedAt.y(), centre.y());
                QCOMPARE(openedAt.x(), std::min(centre.x(), right - openedWidth));
            }
        }
        QVERIFY2(shortcuts.contains(QStringLiteral("Rotate left=Ctrl+Left")), qPrintable(shortcuts.join(", ")));
        QVERIFY2(shortcuts.contains(QStringLiteral("Mirror=M")), qPrintable(shortcuts.join(", ")));
        QVERIFY2(shortcuts.contains(QStringLiteral("Full screen=F11")), qPrintable(shortcuts.join(", ")));
        QVERIFY2(shortcuts.contains(QStringLiteral("关于 Vindrel(&A)...=F1")), qPrintable(shortcuts.join(", ")));
    }

    // The focused button and the picture focused from the keyboard wear a frame in the highlight colour;
    // unfocused, neither.
    void focusIsDrawn() {
        m_dialog = std::make_unique<CVindrelDlg>(CVindrelDlg::Options{NoCameraConfig(), {}});
        m_dialog->show();
        FocusFirst();
        for (QWidget* control : {static_cast<QWidget*>(Button(*m_dialog, ControlId::PlayBack)),
                                 static_cast<QWidget*>(m_dialog->videoView())}) {
            const QColor highlight = control->palette().color(QPalette::Active, QPalette::Highlight);
            const auto edge = [&] {
                const QImage image = control->grab().toImage();
                return image.pixelColor(1, image.height() / 2);
            };
            control->setFocus(Qt::TabFocusReason);
            QVERIFY(control->hasFocus());
            QCOMPARE(edge(), highlight);
            Button(*m_dialog, ControlId::Start)->setFocus(Qt::TabFocusReason);
            QVERIFY(edge() != highlight);
        }
        // The pointer over the picture gives it the focus for the wheel; that is not framed.
        QTest::mouseMove(m_dialog->videoView(), m_dialog->videoView()->rect().center() + QPoint(7, 7));
        QTRY_VERIFY(m_dialog->videoView()->hasFocus());
        const QImage image = m_dialog->videoView()->grab().toImage();
        QVERIFY(image.pixelColor(1, image.height() / 2) !=
                m_dialog->videoView()->palette().color(QPalette::Active, QPalette::Highlight));
        // The pointer leaves for the corner, so that the next window sees it move in.
        QTest::mouseMove(m_dialog.get(), QPoint(1, 1));
    }

    // The status line is a status bar whose text is the line; what a user needs to hear (the steps of a
    // Start, the camera streaming, a recording started or saved, a problem) is told once, as one change of
    // its name, and the streaming and recording figures renewed every second never are. The live picture is
    // an animation described with its camera and its zoom.
    void changesAreTold() {
        m_dialog = OpenStreamingWindow(m_camera, false);
        auto* status = m_dialog->findChild<StatusLine*>(QStringLiteral("statusLine"));
        // Qt sends accessibility events only to a running screen reader, which the offscreen platform cannot
        // have: the line's own signal stands for them. The line's name never becomes its text, so Qt's label
        // sends no event of its own when the text changes.
        QStringList changes;
        connect(status, &StatusLine::announced, [&](const QString& text) {
            QCOMPARE(Name(status), text);
            changes << text;
        });
        const QRegularExpression streaming(QStringLiteral(R"(^Streaming from .*: 640x480, \d+ pictures/s$)"));
        QTRY_VERIFY_WITH_TIMEOUT(streaming.match(status->fullText()).hasMatch(), 10000);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(face->role(), QAccessible::StatusBar);
        QVERIFY(face->textInterface() != nullptr);
        QCOMPARE(face->textInterface()->text(0, face->textInterface()->characterCount()), status->fullText());
        // The Start's steps may have been told before the signal was watched; the figures since were not.
        QCOMPARE(changes.filter(QStringLiteral("pictures/s")), QStringList());
        QCOMPARE(changes.count(QStringLiteral("Streaming from the family 8 camera at 192.168.29.1: waiting for the "
                                              "first picture...")),
                 1);
        changes.clear();

        QTRY_VERIFY(!m_dialog->recovering());
        QTest::mouseClick(Button(*m_dialog, ControlId::Record), Qt::LeftButton);
        QCOMPARE(changes.size(), 1);
        QVERIFY2(changes.back().startsWith(QStringLiteral("Recording ")), qPrintable(changes.back()));
        // A second later the recording's figures have been renewed, without a word.
        const QString started = status->fullText();
        QTRY_VERIFY_WITH_TIMEOUT(status->fullText() != started, 3000);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(Name(status), changes.back());
        QTest::mouseClick(Button(*m_dialog, ControlId::Record), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->lastRecordingPath().empty(), 10000);
        QCOMPARE(changes.size(), 2);
        QVERIFY2(changes.back().startsWith(QStringLiteral("Recording saved: ")), qPrintable(changes.back()));
        m_dialog->ShowProblem(QStringLiteral("Something went wrong."));
        QCOMPARE(changes.size(), 3);
        QCOMPARE(Name(status), QStringLiteral("Something went wrong."));

        MyCStatic* view = m_dialog->videoView();
        QCOMPARE(Name(view), QStringLiteral("Live picture"));
        QCOMPARE(QAccessible::queryAccessibleInterface(view)->role(), QAccessible::Animation);
        QCOMPARE(Description(view), QStringLiteral("Live picture of the family 8 camera at 192.168.29.1. Zoom x 1.0; "
                                                   "the mouse wheel over the picture zooms"));
        QTest::mouseMove(view, view->rect().center());
        QTRY_VERIFY(m_dialog->mouseOverVideo());
        for (int step = 0; step < 5; ++step)
            m_dialog->OnMouseWheel(120);
        QVERIFY2(Description(view).contains(QStringLiteral("Zoom x 1.5")), qPrintable(Description(view)));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
