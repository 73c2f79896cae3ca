#pragma once

#include "station/StationState.h"

#include <string>
#include <vector>

// The sentences a station tells, one wording for every front end.

// "1:05"
std::string MinutesSeconds(double seconds);
// "Recording saved: NAME (0:12)."; with the earlier files of a camera that changed size, each named.
std::string RecordingSavedText(const std::vector<std::string>& files, double seconds);
// "Recovered 2 recordings left unfinished by an earlier run: PATH, PATH."
std::string RecoveredText(const std::vector<std::string>& files);
// "Recording NAME at 640x480: 0:12, 1.3 MB"; "Recording NAME at 1280x720: 0:15 (3 s before Record), 2.1 MB"
std::string RecordingLineText(const StationState::Recording& recording);
// text as a sentence of its own: its first letter raised, its stop added when it has none.
std::string AsSentence(std::string text);
