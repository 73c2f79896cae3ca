// Every dialog the window opens (and its message that PlayBack found no program) fits the screen it opens
// on, title bar and buttons included: a 1024x600
// screen at desktop scales 1, 1.5 and 2 (CMake gives the offscreen platform one screen of each, in
// logical pixels with its scale).
#include "AppTestSupport.h"

#include "app/CAboutDlg.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <functional>

using namespace apptest;

namespace {

QString Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class DialogFitTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;

    // What the dialog that opens while `open` runs showed, checked from inside its own event loop.
    struct Seen {
        bool opened = false;
        QString problem;
    };

    static void CheckModal(Seen& seen)
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            QTimer::singleShot(10, [&seen] { CheckModal(seen); });
            return;
        }
        seen.opened = true;
        if (!QTest::qWaitForWindowExposed(modal))
            seen.problem = QStringLiteral("never shown");
        QCoreApplication::processEvents();
        const QRect available = modal->screen()->availableGeometry();
        const QRect frame = modal->frameGeometry();
        if (!available.contains(frame))
            seen.problem = QStringLiteral("%1 on %2").arg(Describe(frame), Describe(available));
        // Every button whole inside it, Cancel and OK included.
        for (const QAbstractButton* button : modal->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(modal) &&
                !modal->rect().contains(QRect(button->mapTo(modal, QPoint()), button->size())))
                seen.problem += QStringLiteral(" button '%1' cut off").arg(button->text());
        modal->close();
    }

  private slots:
    void initTestCase() { QVERIFY(EnterScratchFolder(m_dir)); }

    void dialogsFitTheScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QString>("dialog");
        const QStringList scales{QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
        QCOMPARE(QGuiApplication::screens().size(), scales.size());
        for (int screen = 0; screen < scales.size(); ++screen)
            for (const char* dialog : {"Media folder...", "Share the picture...", "About", "PlayBack"})
                QTest::addRow("%s at scale %s", dialog, qPrintable(scales[screen]))
                    << screen << QString::fromLatin1(dialog);
    }

    void dialogsFitTheScreen()
    {
        QFETCH(int, screen);
        QFETCH(QString, dialog);
        const QScreen* where = QGuiApplication::screens().at(screen);
        CVindrelDlg window(CVindrelDlg::Options{NoCameraConfig(), {}});
        window.setGeometry(QRect(where->availableGeometry().topLeft() + QPoint(10, 40), window.minimumSize()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.screen(), where);

        Seen seen;
        QTimer::singleShot(0, [&seen] { CheckModal(seen); });
        if (dialog == QStringLiteral("About")) {
            window.OnSysCommand(kIdmAboutBox);
        } else if (dialog == QStringLiteral("PlayBack")) {
            // The message that no program could open the media folder: no opener on the PATH.
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", m_dir.path().toLocal8Bit());
            window.OnBnClickedPlayBack();
            qputenv("PATH", path);
            QTRY_VERIFY(seen.opened);
        } else {
            QMenu menu;
            QAction* entry = ContextMenuEntry(window, menu, dialog);
            QVERIFY(entry);
            entry->trigger();
        }
        QVERIFY(seen.opened);
        QVERIFY2(seen.problem.isEmpty(), qPrintable(seen.problem));
        window.OnCancel();
    }
};

QTEST_MAIN(DialogFitTest)
#include "DialogFitTest.moc"
