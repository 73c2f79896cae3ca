#pragma once

#include <cstdint>

// What a recording keeps of the camera's pictures. Standard is the 640x480 recording at 20 pictures a
// second that older versions made, and stays the default: files people have, and the players they send
// them to, may rely on it. Camera keeps the camera's picture size and its own timing; an H.264 camera's
// units go into the file as they came.
enum class RecordSize : uint8_t { Standard, Camera };
