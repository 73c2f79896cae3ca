/*
 * Runs a modal, folders-only chooser fitted to the parent's screen and returns the chosen path, or
 * empty on cancel.
 */
#include "app/MediaFolderDialog.h"

#include "app/ScreenFit.h"

#include <QCoreApplication>
#include <QFileDialog>

QString AskMediaFolder(QWidget* parent, const QString& current)
{
    QFileDialog dialog(parent, QCoreApplication::translate("CVindrelDlg", "Media folder"), current);
    dialog.setObjectName(QStringLiteral("mediaFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    FitDialog(&dialog, parent);
    // Accepted with nothing selected counts as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
