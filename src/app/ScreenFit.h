#pragma once

#include <QMargins>
#include <QSize>

class QWidget;

// The frame a window will get, before the desktop has framed it: a title bar of two text lines and
// borders of half a line.
QMargins GuessedFrame(const QWidget* window);

// Keeps a top-level window, its frame and title bar included, inside the free area of the screen it is on
// (panels excluded). Before the window is shown only its size can be limited, with a frame guessed from
// the font; the desktop's real frame is known once the window is on the screen, so the window is checked
// again then and moved (and if need be shrunk) by it. `smallest` is the least the window may shrink to
// (its minimum size when empty).
void KeepOnScreen(QWidget* window, QSize smallest = {});

// Limits a window's size, before it is shown, to the free area of `screenOf`'s screen less a guessed
// frame.
void LimitToScreen(QWidget* window, const QWidget* screenOf = nullptr);

// Both, for a dialog about to open over parent.
void FitDialog(QWidget* dialog, const QWidget* parent);
