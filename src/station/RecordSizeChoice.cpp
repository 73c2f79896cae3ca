/*
 * Converts between the two recording sizes and their words. ParseRecordSize accepts exactly
 * "camera" or "640x480", and RecordSizeArgument gives those same strings back. The remaining
 * functions word a choice for the menu, for a prospective recording and for the file being
 * written.
 */
#include "station/RecordSizeChoice.h"

#include "platform/Translate.h"

namespace {

std::string Size(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

std::optional<RecordSize> ParseRecordSize(const std::string& text)
{
    if (text == "camera")
        return RecordSize::Camera;
    if (text == "640x480")
        return RecordSize::Standard;
    // Any other text, including different case or spacing, is rejected.
    return std::nullopt;
}

const char* RecordSizeArgument(RecordSize size)
{
    return size == RecordSize::Camera ? "camera" : "640x480";
}

const char* RecordSizeMenuText(RecordSize size)
{
    return size == RecordSize::Camera ? Tr("The camera's own size and pace: sharper, files up to twenty times larger")
                                      : Tr("640x480, 20 pictures a second: small files that play anywhere");
}

std::string WouldRecord(RecordSize size, int family, int width, int height)
{
    if (size == RecordSize::Standard)
        return Tr("640x480, 20 pictures per second");
    // Encoded pictures lose an odd last row or column.
    return family == 5 ? Fill(Tr("%1, the camera's own H.264"), {Size(width, height)})
                       : Fill(Tr("%1, encoded"), {Size(width & ~1, height & ~1)});
}

std::string RecordingSizeText(const RecordingFile& file, int family)
{
    // A width of 0 means no picture has set the file's size yet.
    if (file.width == 0)
        return "";
    switch (file.kind) {
    case TrackKind::Standard:
        return "640x480";
    case TrackKind::CameraUnits:
        return Fill(Tr("%1, the camera's own H.264"), {Size(file.width, file.height)});
    case TrackKind::Encoded:
        break;
    }
    // An H.264 camera's pictures are encoded again only when they are turned or mirrored.
    return Fill(family == 5 ? Tr("%1, encoded: the picture is turned or mirrored") : Tr("%1, the camera's size"),
                {Size(file.width, file.height)});
}
