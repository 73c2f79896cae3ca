#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

// Opens folder in the desktop's file manager through the desktop's opener (xdg-open), run as a child with
// its output discarded, so that whatever it prints stays off the terminal, and awaited while owner lives.
// `failed` runs on the window thread when no program could open it: the opener is missing, cannot start,
// or says it failed.
void OpenFolder(QObject* owner, const QString& folder, std::function<void()> failed);

// Tells in a message over window that no program could open folder, with the path selectable and a
// button that copies it. Opened without waiting; it deletes itself when closed.
void ShowFolderUnopened(QWidget* window, const QString& folder);
