/*
 * Builds the sentences front ends show about recordings. Durations are shown as minutes and
 * seconds, sizes as decimal megabytes, and file lists are joined with commas. AsSentence makes any
 * text a sentence of its own. All wording passes through Tr and Fill, so a translation keeps the
 * placeholders.
 */
#include "station/StationText.h"

#include "platform/Translate.h"

#include <cstdio>
#include <filesystem>

namespace {

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string Megabytes(uint64_t bytes) {
    char text[32];
    // Decimal megabytes: 1,300,000 bytes gives "1.3 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

} // namespace

std::string MinutesSeconds(double seconds) {
    // Truncates rather than rounds: 65.9 s becomes 65 and prints "1:05". Minutes are never split
    // into hours, so 3725 s gives "62:05".
    const auto whole = static_cast<long long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string RecordingSavedText(const std::vector<std::string>& files, double seconds) {
    // Zero or one file takes the short form; with none, the name is empty.
    if (files.size() <= 1)
        return Fill(Tr("Recording saved: %1 (%2)."), {files.empty() ? std::string() : files.back(),
                                                     MinutesSeconds(seconds)});
    // Saved files are named with their folder: the earlier ones lie beside the last.
    std::string earlier;
    // Every file but the last is given by its name alone and followed by ", ", so the last, with
    // its path, ends the list: a/x.mp4 and a/y.mp4 give "x.mp4, a/y.mp4".
    for (size_t i = 0; i + 1 < files.size(); ++i)
        earlier += FileName(files[i]) + ", ";
    return Fill(Tr("Recording saved: %1%2 (%3); the camera's picture changed size, so each size has its own file."),
                {earlier, files.back(), MinutesSeconds(seconds)});
}

std::string RecoveredText(const std::vector<std::string>& files) {
    const std::string what =
        files.size() == 1 ? Tr("1 recording") : Fill(Tr("%1 recordings"), {std::to_string(files.size())});
    std::string paths;
    for (const std::string& file : files)
        paths += (paths.empty() ? "" : ", ") + file;
    return Fill(Tr("Recovered %1 left unfinished by an earlier run: %2."), {what, paths});
}

std::string RecordingLineText(const StationState::Recording& recording) {
    const std::string size = recording.sizeText.empty() ? Tr("the camera's size") : recording.sizeText;
    // The file is as long as what it kept from before Record and what came since.
    const double length = recording.seconds + recording.beforeSeconds;
    // The before-Record part is shown only from one second on, rounded to the nearest second: 2.6
    // s shows "3 s before Record".
    if (recording.beforeSeconds >= 1)
        return Fill(Tr("Recording %1 at %2: %3 (%4 s before Record), %5"),
                    {FileName(recording.file), size, MinutesSeconds(length),
                     std::to_string(static_cast<int>(recording.beforeSeconds + 0.5)), Megabytes(recording.bytes)});
    return Fill(Tr("Recording %1 at %2: %3, %4"),
                {FileName(recording.file), size, MinutesSeconds(length), Megabytes(recording.bytes)});
}

std::string AsSentence(std::string text) {
    // Only an ASCII lowercase first letter is raised; any other first byte stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    // One that ends already keeps its own stop, never a second; Chinese ends with its own full stop.
    if (text.empty() || text.ends_with('.') || text.ends_with('!') || text.ends_with('?') ||
        text.ends_with("\u3002"))
        return text;
    // The stop itself goes through Tr, so a language may use its own.
    return Fill(Tr("%1."), {text});
}
