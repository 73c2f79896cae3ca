#pragma once

#include "capture/StorageResult.h"

#include <cstdint>
#include <filesystem>

// Finishes a recording (fragmented, or cut short by a crash: a damaged tail is cut at the last whole
// sample) as an ordinary MP4 by a stream copy. The finished file is written straight into the folder of
// `wanted` under an exclusive temporary name, synced, and renamed to the first free candidate name for
// `wanted`, never replacing a file; so the folder of the unfinished file needs no room for a second copy.
// The unfinished file is read only when it is a regular file, never through a link, with the MP4 demuxer
// and nothing else.
// Done: the result names the finished file, and `unfinished` is gone. NoPicture: nothing worth keeping;
// `unfinished` is left for the caller to remove. Any other failure leaves `unfinished` as it was (the
// result's path names it) and nothing in the target folder.
StorageResult FinishRecording(const std::filesystem::path& unfinished, const std::filesystem::path& wanted);

// The same rewrite, with the result taking the place of `file` itself.
StorageResult FinishMp4File(const std::filesystem::path& file);

// True when the sample is a sequence of whole units, each a 4-byte big-endian length and that many bytes.
bool HasWholeLengthPrefixedUnits(const uint8_t* data, int size);

// The unfinished file's tag that says how many ticks (90 kHz) of its start the finished file leaves to
// decoding only: the rewrite shifts its times by that much and the muxer writes the edit list.
inline constexpr char kLeadInTag[] = "lead_in";

// The container options shared by the recording and its rewrite.
struct AVDictionary;
void SetMp4Options(AVDictionary** options);
