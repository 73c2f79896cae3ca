/*
 * Builds the status.json body by joining its fields in a fixed order, with each text field passed
 * through JsonString so that quotes, backslashes and control characters stay inside valid JSON
 * strings.
 */
#include "serve/StatusJson.h"

#include <cstdio>

std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string StatusJson(const CameraStatus& status, int clients, const std::vector<uint64_t>& dropped)
{
    char rate[32];
    // One decimal place: a rate of 25 is written as 25.0.
    std::snprintf(rate, sizeof rate, "%.1f", status.picturesPerSecond);
    std::string json = "{\"camera\":" + JsonString(status.camera) + ",\"family\":" + std::to_string(status.family) +
                       ",\"width\":" + std::to_string(status.width) + ",\"height\":" + std::to_string(status.height) +
                       ",\"pictures_per_second\":" + rate + ",\"clients\":" + std::to_string(clients) +
                       ",\"dropped\":[";
    for (size_t i = 0; i < dropped.size(); ++i)
        json += (i > 0 ? "," : "") + std::to_string(dropped[i]);
    json += "],\"away\":";
    // Whether the camera is away follows from its reason being non-empty, so "away" and
    // "away_reason" cannot disagree.
    json += status.away.empty() ? "false" : "true";
    json += ",\"away_reason\":" + JsonString(status.away);
    json += ",\"recording\":";
    if (status.recording.empty()) {
        json += "null";
    } else {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", status.recordingSeconds);
        json += "{\"file\":" + JsonString(status.recording) + ",\"seconds\":" + seconds + "}";
    }
    json += "}\n";
    return json;
}
