#include "app/OpenFolder.h"

#include "app/ScreenFit.h"
#include "platform/DebugPrint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>

void OpenFolder(QObject* owner, const QString& folder, std::function<void()> failed)
{
    auto* opener = new QProcess(owner);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    opener->setStandardInputFile(QProcess::nullDevice());
    const auto fail = [opener, failed = std::move(failed)](const char* why) {
        DebugPrint("PlayBack: xdg-open %s", why);
        if (failed)
            failed();
        opener->deleteLater();
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, fail](QProcess::ProcessError error) {
        // Only a start that failed ends it here; a crash also ends in finished().
        if (error == QProcess::FailedToStart)
            fail(qPrintable(opener->errorString()));
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, fail](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            fail(qPrintable(QStringLiteral("ended with status %1").arg(code)));
        else
            opener->deleteLater();
    });
    opener->start(QStringLiteral("xdg-open"), {folder});
}

void ShowFolderUnopened(QWidget* window, const QString& folder)
{
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("folderUnopened"));
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QApplication::translate("CVindrelDlg", "PlayBack"));
    box->setTextFormat(Qt::PlainText);
    box->setText(
        QApplication::translate("CVindrelDlg", "No program could open the folder of photos and videos. It is here:") +
        QStringLiteral("\n\n") + folder);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QAbstractButton* copy =
        box->addButton(QApplication::translate("CVindrelDlg", "Copy the path"), QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyPath"));
    QObject::connect(copy, &QAbstractButton::clicked, box, [folder] { QGuiApplication::clipboard()->setText(folder); });
    box->addButton(QMessageBox::Close);
    FitDialog(box, window);
    box->open();
}
