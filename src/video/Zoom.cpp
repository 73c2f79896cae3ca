#include "video/Zoom.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>

namespace {

bool Zoomed(float zoom)
{
    return std::isfinite(zoom) && zoom > 0.0f && zoom <= 64.0f && static_cast<int>(zoom * 100.0f) != 100;
}

// The centred offset moved by the centre's distance from the middle, in even samples, kept in range.
int PlaceCrop(int centred, int zoomed, int size, float fraction)
{
    if (fraction == 0.5f)
        return centred;
    const int shift = static_cast<int>(std::lround((fraction - 0.5f) * static_cast<float>(zoomed) / 2.0f)) * 2;
    const int last = (zoomed - size) / 2 * 2;
    return std::clamp(centred + shift, 0, std::max(0, last));
}

float ClampAxis(float centre, float zoom)
{
    if (!std::isfinite(centre))
        return 0.5f;
    const float half = 0.5f / zoom;
    return std::clamp(centre, half, 1.0f - half);
}

} // namespace

ZoomCentre ClampCentre(ZoomCentre centre, float zoom)
{
    if (!Zoomed(zoom) || zoom < 1.0f)
        return {};
    return {ClampAxis(centre.x, zoom), ClampAxis(centre.y, zoom)};
}

ZoomCentre ZoomTowards(ZoomCentre centre, float from, float to, float u, float v)
{
    const float fromZoom = Zoomed(from) && from > 1.0f ? from : 1.0f;
    const float toZoom = Zoomed(to) && to > 1.0f ? to : 1.0f;
    centre = ClampCentre(centre, fromZoom);
    u = std::clamp(std::isfinite(u) ? u : 0.5f, 0.0f, 1.0f);
    v = std::clamp(std::isfinite(v) ? v : 0.5f, 0.0f, 1.0f);
    // The picture's point under the pointer, then the centre that puts it there at the new factor.
    const float px = centre.x + (u - 0.5f) / fromZoom;
    const float py = centre.y + (v - 0.5f) / fromZoom;
    return ClampCentre({px - (u - 0.5f) / toZoom, py - (v - 0.5f) / toZoom}, toZoom);
}

ZoomCentre PanBy(ZoomCentre centre, float zoom, float du, float dv)
{
    if (!Zoomed(zoom) || zoom < 1.0f)
        return {};
    // Dragging the picture right shows more of its left.
    return ClampCentre({centre.x - du / zoom, centre.y - dv / zoom}, zoom);
}

uint32_t PackCentre(ZoomCentre centre)
{
    const auto part = [](float f) {
        return static_cast<uint32_t>(std::lround(std::clamp(std::isfinite(f) ? f : 0.5f, 0.0f, 1.0f) * 65535.0f));
    };
    return part(centre.x) << 16 | part(centre.y);
}

ZoomCentre UnpackCentre(uint32_t packed)
{
    // 0.5 is not a multiple of 1/65535; the word of the middle reads back as exactly 0.5.
    const auto part = [](uint32_t bits) { return bits == 32768u ? 0.5f : static_cast<float>(bits) / 65535.0f; };
    return {part(packed >> 16), part(packed & 0xFFFFu)};
}

std::optional<ZoomWindow> ComputeZoom(int width, int height, float zoom, ZoomCentre centre)
{
    // Bounded so that the float to int conversions below stay defined.
    if (width <= 0 || height <= 0 || !std::isfinite(zoom) || zoom <= 0.0f || zoom > 64.0f)
        return std::nullopt;
    if (static_cast<int>(zoom * 100.0f) == 100)
        return std::nullopt;
    ZoomWindow window;
    window.zoomedWidth = static_cast<int>(static_cast<float>(width) * zoom) / 4 * 4;
    window.zoomedHeight = static_cast<int>(static_cast<float>(height) * zoom) / 4 * 4;
    // The half-difference rounded up to an even number, so the chroma planes crop on whole samples.
    window.cropX = ((window.zoomedWidth / 2 - width / 2) + 1) / 2 * 2;
    window.cropY = ((window.zoomedHeight / 2 - height / 2) + 1) / 2 * 2;
    if (window.cropX < 0 || window.cropY < 0 || window.cropX + width > window.zoomedWidth ||
        window.cropY + height > window.zoomedHeight)
        return std::nullopt;
    window.cropX = PlaceCrop(window.cropX, window.zoomedWidth, width, centre.x);
    window.cropY = PlaceCrop(window.cropY, window.zoomedHeight, height, centre.y);
    return window;
}

namespace {

// How one axis of the visible part is made: source samples start .. start+length-1 are enlarged to
// target samples, of which offset .. offset+out-1 are kept.
struct AxisPlan {
    int start = 0;
    int length = 1;
    int target = 1;
    int offset = 0;
};

// A few target samples more than needed buy freedom to place the samples much closer to where the
// full enlargement puts them than whole source positions alone allow.
constexpr int kMaxExtraSamples = 32;

// The scaler maps the end samples of source and target onto each other when it enlarges, so target
// sample j of a span reads position start + j * (length - 1) / (target - 1). The position error is
// linear along the kept samples, so the plan with the smallest error at both ends wins.
AxisPlan PlanAxis(int source, int zoomed, int crop, int out)
{
    AxisPlan best;
    best.length = std::max(1, std::min(source, out));
    best.target = out;
    if (source <= 1 || zoomed <= 1 || out <= 1)
        return best;
    const double step = static_cast<double>(source - 1) / (zoomed - 1);
    const double first = crop * step;
    const double last = first + step * (out - 1);
    double bestError = 1e9;
    for (int extra = 0; extra <= kMaxExtraSamples; ++extra) {
        const int target = out + extra;
        const int length = static_cast<int>(std::lround(step * (target - 1))) + 1;
        if (length < 2 || length > source)
            continue;
        const double slope = static_cast<double>(length - 1) / (target - 1);
        for (int offset = 0; offset <= extra; ++offset) {
            const int start = static_cast<int>(std::lround(first - offset * slope));
            if (start < 0 || start + length > source)
                continue;
            const double error = std::max(std::abs(start + offset * slope - first),
                                          std::abs(start + (offset + out - 1) * slope - last));
            if (error < bestError - 1e-9) {
                bestError = error;
                best = {start, length, target, offset};
            }
        }
    }
    return best;
}

} // namespace

void ScaleVisiblePart(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, int zoomedWidth,
                      int zoomedHeight, int cropX, int cropY, uint8_t* dst, int dstStride, int dstWidth,
                      int dstHeight, std::vector<uint8_t>& scratch)
{
    const AxisPlan x = PlanAxis(srcWidth, zoomedWidth, cropX, dstWidth);
    const AxisPlan y = PlanAxis(srcHeight, zoomedHeight, cropY, dstHeight);
    const uint8_t* from = src + static_cast<ptrdiff_t>(y.start) * srcStride + x.start;
    if (x.target == dstWidth && y.target == dstHeight) {
        libyuv::ScalePlane(from, srcStride, x.length, y.length, dst, dstStride, dstWidth, dstHeight,
                           libyuv::kFilterBilinear);
        return;
    }
    scratch.resize(static_cast<size_t>(x.target) * static_cast<size_t>(y.target));
    libyuv::ScalePlane(from, srcStride, x.length, y.length, scratch.data(), x.target, x.target, y.target,
                       libyuv::kFilterBilinear);
    libyuv::CopyPlane(scratch.data() + static_cast<ptrdiff_t>(y.offset) * x.target + x.offset, x.target, dst,
                      dstStride, dstWidth, dstHeight);
}
