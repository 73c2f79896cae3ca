/*
 * Keeps one view's zoom, centre and orientation. Each change of zoom, turn or mirror also moves
 * the centre, so the same part of the picture stays in view.
 */
#include "video/PictureView.h"

void PictureView::Step(bool in, float u, float v) {
    const float before = zoom_;
    // Whole hundredths decide the ends, so that the tenths that float sums miss still reach them.
    if (in) {
        zoom_ += kStep;
        if (static_cast<int>(zoom_ * 100) >= static_cast<int>(kMostZoom * 100))
            zoom_ = kMostZoom;
    } else {
        zoom_ -= kStep;
        if (static_cast<int>(zoom_ * 100) < 100)
            zoom_ = 1.0f;
    }
    centre_ = ZoomTowards(centre_, before, zoom_, u, v);
}

bool PictureView::Pan(float du, float dv) {
    const ZoomCentre moved = PanBy(centre_, zoom_, du, dv);
    if (moved == centre_)
        return false;
    centre_ = moved;
    return true;
}

void PictureView::Reset() {
    zoom_ = 1.0f;
    centre_ = {};
}

void PictureView::Turn(int quarterTurns) {
    ZoomCentre centre = centre_;
    // Each clockwise quarter turn maps (x, y) to (1 - y, x): (0.25, 0.5), left of the middle, goes
    // to (0.5, 0.25), above it. Negative turns are taken modulo 4, so -1 runs the step three
    // times.
    for (int i = 0; i < (quarterTurns % 4 + 4) % 4; ++i)
        centre = {1.0f - centre.y, centre.x};
    orientation_ = Turned(orientation_, quarterTurns);
    centre_ = ClampCentre(centre, zoom_);
}

void PictureView::Mirror() {
    orientation_ = Mirrored(orientation_);
    centre_ = ClampCentre({1.0f - centre_.x, centre_.y}, zoom_);
}

void PictureView::SetOrientation(Orientation orientation) {
    orientation_ = orientation;
    centre_ = ClampCentre(centre_, zoom_);
}
