/*
 * Maps the recording-size choice to and from its command-line word and its menu text, and puts
 * into words the size a recording would have or has.
 */
#include "app/RecordSizeChoice.h"

namespace {

std::string Size(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

std::optional<RecordSize> ParseRecordSize(const std::string& text)
{
    // Only the two exact words parse; any other text, including a different case or added spaces,
    // gives nothing.
    if (text == "camera")
        return RecordSize::Camera;
    if (text == "640x480")
        return RecordSize::Standard;
    return std::nullopt;
}

const char* RecordSizeArgument(RecordSize size)
{
    return size == RecordSize::Camera ? "camera" : "640x480";
}

const char* RecordSizeMenuText(RecordSize size)
{
    return size == RecordSize::Camera ? "The camera's own size" : "640x480 (like older versions)";
}

std::string WouldRecord(RecordSize size, int family, int width, int height)
{
    // Outside family 5, an odd side loses its last row or column through & ~1: 641x481 becomes
    // 640x480, while family 5 keeps width and height as given.
    if (size == RecordSize::Standard)
        return "640x480, 20 pictures per second";
    // Encoded pictures lose an odd last row or column.
    return family == 5 ? Size(width, height) + ", the camera's own H.264" : Size(width & ~1, height & ~1) + ", encoded";
}

std::string RecordingSizeText(const RecordingFile& file, int family)
{
    // A file with zero width gets no text at all, whatever its kind.
    if (file.width == 0)
        return "";
    switch (file.kind) {
    case TrackKind::Standard:
        return "640x480";
    case TrackKind::CameraUnits:
        return Size(file.width, file.height) + ", the camera's own H.264";
    case TrackKind::Encoded:
        break;
    }
    // An H.264 camera's pictures are encoded again only when they are turned or mirrored.
    return Size(file.width, file.height) +
           (family == 5 ? ", encoded: the picture is turned or mirrored" : ", the camera's size");
}
