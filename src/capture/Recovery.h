#pragma once

#include "capture/UnfinishedFolder.h"

#include <filesystem>
#include <vector>

// Finishes the recordings that an earlier run left in UnfinishedRecordingsFolder() (after a crash, a
// kill or a failed move) straight into mediaFolder under a free name. Only regular files named *.mp4
// are taken, never through a link, and only when they read as MP4; anything else is left alone. Files
// without pictures are removed; a recording that another process is still writing is left alone. A
// folder that is not private to this user is not touched. Returns where each recording now is.
std::vector<std::filesystem::path> RecoverUnfinishedRecordings(const std::filesystem::path& mediaFolder);
