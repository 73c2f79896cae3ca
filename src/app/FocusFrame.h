#pragma once

#include <QPushButton>

class QPainter;
class QWidget;

// A clear sign of the keyboard focus: a frame two pixels wide in the highlight colour, just inside the
// widget's edge. The desktop styles draw a faint one on buttons and none on a plain widget.
void DrawFocusFrame(QPainter& painter, const QWidget& widget);

// A push button that draws the focus frame over the style's drawing while it has the focus.
class FocusButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
