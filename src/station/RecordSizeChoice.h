#pragma once

#include "capture/Recorder.h"
#include "video/RecordSize.h"

#include <optional>
#include <string>

// The recording choice as both programs take it (--record-size camera|640x480) and the window names it.
std::optional<RecordSize> ParseRecordSize(const std::string& text);
const char* RecordSizeArgument(RecordSize size);
const char* RecordSizeMenuText(RecordSize size);

// What a recording of this choice would hold, for a camera of family showing width x height unturned:
// "640x480, 20 pictures per second", "1280x720, the camera's own H.264" or "1280x720, encoded".
std::string WouldRecord(RecordSize size, int family, int width, int height);

// Which size the file being written has, for the status line; empty while a camera-size recording waits for
// its first picture.
std::string RecordingSizeText(const RecordingFile& file, int family);
