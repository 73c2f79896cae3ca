#pragma once

#include "video/Orientation.h"
#include "video/Zoom.h"

// How a front end shows the picture: its zoom (1.0 to 3.0 in steps of 0.1), the point of the picture at the
// middle of what is shown, and its quarter turns and mirror. The pipeline applies all three, so photos and
// recordings follow what is shown.
class PictureView {
  public:
    static constexpr float kStep = 0.1f;
    static constexpr float kMostZoom = 3.0f;

    float zoom() const { return zoom_; }
    ZoomCentre centre() const { return centre_; }
    Orientation orientation() const { return orientation_; }

    // One wheel step in (or out) with the pointer at (u, v) of the shown picture, as fractions of its width
    // and height: the point of the picture under the pointer stays under it.
    void Step(bool in, float u, float v);
    // The shown picture dragged by (du, dv) fractions of its size; false when nothing moved.
    bool Pan(float du, float dv);
    // Back to no zoom at the picture's centre.
    void Reset();
    // Quarter turns clockwise (negative: counter-clockwise), or a mirror left to right; the zoomed window
    // turns with the picture, so the same part stays in view.
    void Turn(int quarterTurns);
    void Mirror();
    void SetOrientation(Orientation orientation);

  private:
    float zoom_ = 1.0f;
    ZoomCentre centre_;
    Orientation orientation_;
};
