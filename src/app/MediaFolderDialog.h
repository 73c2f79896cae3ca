#pragma once

#include <QString>

class QWidget;

// Asks for the folder of photos and recordings, starting at current; the folder chosen, or empty when the
// user cancelled. The chooser fits the screen of parent, however small.
QString AskMediaFolder(QWidget* parent, const QString& current);
