// The window for keyboard and screen-reader users, through Qt's accessibility interface: the tab order
// and what each control is called, the buttons pressed from the keyboard while streaming, the status line's
// changes told, the live picture's zoom in its description.
#include "StreamingWindow.h"

#include "app/MyCStatic.h"
#include "app/StatusLine.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>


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
        QCOMPARE(Name(status), status->announced());
    }

    // Tab and Enter alone take a photo, record, stop the recording and the stream.
    void buttonsWorkFromTheKeyboard() {
        m_dialog = OpenStreamingWindow(m_camera);
        QTRY_VERIFY_WITH_TIMEOUT(m_dialog->picturesReceived() > 0, 10000);
        FocusFirst();
        auto press = [&](const QString& name) {
            for (int i = 0; i < 10 && Name(QApplication::focusWidget()) != name; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(Name(QApplication::focusWidget()), name);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        };
        press(QStringLiteral("Take Photo"));
        QTRY_VERIFY(!m_dialog->lastPhotoPath().empty());
        press(QStringLiteral("Record"));
        QTRY_VERIFY(m_dialog->client()->recorder.recording);
        QTest::qWait(300);
        press(QStringLiteral("Recording"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->lastRecordingPath().empty(), 10000);
        press(QStringLiteral("Stop"));
        QCOMPARE(ButtonStates(*m_dialog), kAfterCreation);
    }

    // The status line's name is its text, so a new line is a new name (the event that tells screen readers
    // needs an accessibility backend, which the offscreen platform has not); the live picture's
    // description carries the zoom.
    void changesAreTold() {
        m_dialog = OpenStreamingWindow(m_camera);
        QTRY_VERIFY_WITH_TIMEOUT(m_dialog->picturesReceived() > 0, 10000);
        QLabel* status = m_dialog->findChild<QLabel*>(QStringLiteral("statusLine"));
        m_dialog->ShowProblem(QStringLiteral("Something went wrong."));
        QCOMPARE(Name(status), QStringLiteral("Something went wrong."));

        MyCStatic* view = m_dialog->videoView();
        QCOMPARE(Name(view), QStringLiteral("Live picture"));
        QVERIFY2(Description(view).startsWith(QStringLiteral("Zoom x 1.0")), qPrintable(Description(view)));
        QTest::mouseMove(view, view->rect().center());
        QTRY_VERIFY(m_dialog->mouseOverVideo());
        for (int step = 0; step < 5; ++step)
            m_dialog->OnMouseWheel(120);
        QVERIFY2(Description(view).startsWith(QStringLiteral("Zoom x 1.5")), qPrintable(Description(view)));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
