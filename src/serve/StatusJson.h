#pragma once

#include "serve/ServeOptions.h"

#include <cstdint>
#include <string>
#include <vector>

// status.json: {"camera":...,"family":9,"width":1280,"height":720,"pictures_per_second":25.0,"clients":2,
// "dropped":[0,3],"away":false,"away_reason":"","recording":{"file":"NAME.mp4","seconds":12.0}}; dropped counts
// the pictures each stream client lost; recording is null while nothing records.
std::string StatusJson(const CameraStatus& status, int clients, const std::vector<uint64_t>& dropped);

// text as a JSON string, quotes included.
std::string JsonString(const std::string& text);
