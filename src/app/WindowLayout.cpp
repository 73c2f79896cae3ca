#include "app/WindowLayout.h"

#include <algorithm>
#include <cmath>

WindowPlaces PlaceControls(const WindowTemplate& layout, QSize window) {
    const int dx = window.width() - layout.window.width();
    const int dy = window.height() - layout.window.height();
    WindowPlaces places;
    places.video = layout.video.adjusted(0, 0, dx, dy);
    places.zoomLabel = layout.zoomLabel.translated(dx, dy);
    places.status = layout.status.adjusted(0, dy, dx, dy);
    places.buttons.reserve(layout.buttons.size());
    for (const QRect& button : layout.buttons)
        places.buttons.push_back(button.translated(dx, 0));
    if (layout.buttons.empty())
        return places;

    const int lastBottom = places.buttons.back().y() + places.buttons.back().height();
    const int room = places.zoomLabel.y() - layout.minimumGap;
    if (lastBottom <= room)
        return places;
    // Too short for the template's column: the gaps above and between the buttons shrink alike, each down
    // to the minimum, until the last button ends where the read-out's gap begins.
    int heights = 0;
    int gaps = 0;
    int previousBottom = 0;
    for (const QRect& button : layout.buttons) {
        heights += button.height();
        gaps += std::max(0, button.y() - previousBottom - layout.minimumGap);
        previousBottom = button.y() + button.height();
    }
    const int count = static_cast<int>(layout.buttons.size());
    const int spare = std::max(0, room - heights - count * layout.minimumGap);
    const double share = gaps > 0 ? std::min(1.0, double(spare) / gaps) : 0.0;
    int y = 0;
    previousBottom = 0;
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        const QRect& button = layout.buttons[i];
        const int gap = std::max(0, button.y() - previousBottom - layout.minimumGap);
        y += layout.minimumGap + static_cast<int>(gap * share);
        places.buttons[i].moveTop(y);
        y += button.height();
        previousBottom = button.y() + button.height();
    }
    return places;
}

QSize SmallestWindow(const WindowTemplate& layout) {
    const int width = layout.window.width() - (layout.video.width() - layout.minimumVideo.width());
    const int videoHeight = layout.window.height() - (layout.video.height() - layout.minimumVideo.height());
    int column = 0;
    for (const QRect& button : layout.buttons)
        column += layout.minimumGap + button.height();
    // The read-out keeps its distance from the window's bottom edge.
    column += layout.minimumGap + layout.window.height() - layout.zoomLabel.y();
    return {width, std::max(videoHeight, column)};
}

namespace {

// How far a span from `start` for `length` logical pixels reaches in device pixels, as the desktop rounds
// it, and whether that stays within the device pixels of the area's span (its logical end scaled, rounded down).
bool SpanFits(int start, int length, int areaStart, int areaLength, double scale) {
    const auto device = [scale](int logical) { return static_cast<int>(std::lround(logical * scale)); };
    return start >= areaStart && start + length <= areaStart + areaLength &&
           device(start) + device(length) <= static_cast<int>(std::floor((areaStart + areaLength) * scale));
}

bool Fits(const QRect& r, const QRect& area, double scale) {
    return SpanFits(r.x(), r.width(), area.x(), area.width(), scale) &&
           SpanFits(r.y(), r.height(), area.y(), area.height(), scale);
}

} // namespace

QRect FitWithin(const QRect& wanted, const QRect& available, const QSize& smallest, double scale) {
    if (available.isEmpty() || Fits(wanted, available, scale))
        return wanted;
    QRect fitted(wanted.topLeft(), wanted.size().boundedTo(available.size()).expandedTo(smallest));
    const auto place = [&] {
        fitted.moveLeft(std::clamp(fitted.left(), available.left(),
                                   std::max(available.left(), available.right() + 1 - fitted.width())));
        fitted.moveTop(std::clamp(fitted.top(), available.top(),
                                  std::max(available.top(), available.bottom() + 1 - fitted.height())));
    };
    place();
    // Rounding costs at most a device pixel on each side: a logical pixel less gives it back.
    for (int pass = 0; pass < 4 && !Fits(fitted, available, scale); ++pass) {
        if (!SpanFits(fitted.x(), fitted.width(), available.x(), available.width(), scale))
            fitted.setWidth(std::max(smallest.width(), fitted.width() - 1));
        if (!SpanFits(fitted.y(), fitted.height(), available.y(), available.height(), scale))
            fitted.setHeight(std::max(smallest.height(), fitted.height() - 1));
        place();
    }
    return fitted;
}
