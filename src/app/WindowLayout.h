#pragma once

#include <QRect>
#include <QSize>

#include <vector>

// Where the window's controls go for a window size, worked out from their places in the template. The
// video area takes what the window gains or loses; the buttons keep their place at the right edge, the
// zoom read-out and the status line stay at the bottom. On a window shorter than the template, the gap
// above the read-out closes first, then the gaps between the buttons, so that on a small screen the video
// area gives way and every button stays whole and reachable.
struct WindowTemplate {
    QSize window;
    QRect video;
    QSize minimumVideo;
    // The right column, top to bottom: the buttons.
    std::vector<QRect> buttons;
    QRect zoomLabel;
    QRect status;
    // The narrowest gap left between two controls of the column.
    int minimumGap = 2;
};

struct WindowPlaces {
    QRect video;
    std::vector<QRect> buttons;
    QRect zoomLabel;
    QRect status;
};

WindowPlaces PlaceControls(const WindowTemplate& layout, QSize window);

// The smallest window in which every control is whole and the video area has its minimum.
QSize SmallestWindow(const WindowTemplate& layout);

// Where a window whose frame would take `wanted` opens inside `available`: unchanged when it fits, else
// shrunk to fit (never below `smallest`) and moved inside. At a fractional desktop scale the desktop
// rounds the window's corner and its size to device pixels each on its own, which can put its far edge a
// pixel beyond the logical one: it fits only when its device pixels do too.
QRect FitWithin(const QRect& wanted, const QRect& available, const QSize& smallest, double scale = 1.0);
