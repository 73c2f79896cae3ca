#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Where the centre of a picture enlarged by a zoom factor lies: the enlarged size (multiples of 4)
// and the offset of the picture-sized window that is shown.
struct ZoomWindow {
    int zoomedWidth = 0;
    int zoomedHeight = 0;
    int cropX = 0;
    int cropY = 0;
};

// The point of the picture at the middle of the shown window, as fractions of the picture's width and
// height; (0.5, 0.5) is the picture's own centre.
struct ZoomCentre {
    float x = 0.5f;
    float y = 0.5f;
    bool operator==(const ZoomCentre&) const = default;
};

// Empty when the picture is shown as it is: no zoom (factors from 1.0 to just under 1.01), a factor
// that is not a finite positive number, or a picture too small for the window to fit inside it.
// The window lies around centre, moved by whole even samples and kept inside the enlarged picture; at the
// picture's own centre the offsets are the half-difference rounded up to an even number.
std::optional<ZoomWindow> ComputeZoom(int width, int height, float zoom, ZoomCentre centre = {});

// The centre nearest to `centre` whose window at `zoom` stays inside the picture; the picture's own
// centre when the factor means no zoom.
ZoomCentre ClampCentre(ZoomCentre centre, float zoom);
// The centre after the factor goes from `from` to `to` with the pointer at (u, v) of the shown picture
// (fractions of its width and height): the point of the picture under the pointer stays under it, as
// far as the picture's edges allow.
ZoomCentre ZoomTowards(ZoomCentre centre, float from, float to, float u, float v);
// The centre after the shown picture was dragged by (du, dv) fractions of its width and height.
ZoomCentre PanBy(ZoomCentre centre, float zoom, float du, float dv);

// A centre in one 32-bit word (16-bit fractions), so that it crosses threads in one atomic store.
uint32_t PackCentre(ZoomCentre centre);
ZoomCentre UnpackCentre(uint32_t packed);

// Fills dst (dstWidth x dstHeight) with the window of src that ComputeZoom chose, as if src were first
// scaled to zoomedWidth x zoomedHeight with bilinear filtering and then cropped at (cropX, cropY), but
// scaling only the part that stays visible. The arguments are of one plane (halved for chroma); scratch
// is reused between calls and holds the few extra samples that place the visible ones exactly.
void ScaleVisiblePart(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, int zoomedWidth,
                      int zoomedHeight, int cropX, int cropY, uint8_t* dst, int dstStride, int dstWidth,
                      int dstHeight, std::vector<uint8_t>& scratch);
