#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Old recordings make room for new ones: those older than a time, and the oldest whenever the disk holding
// the media folder has less than a set amount free. Only this program's own recordings are ever deleted:
// regular files named as MediaFileName names a recording ("2026_12_14_002314.mp4") or as a segment is
// named by its start ("2026-12-13_19-04-05.mp4"), either with a "_N" variant. Anything else stays.

// "7d", "12h", "30m", "90s": a positive whole number and one unit (lower case, as "M" could be a month).
// Empty for zero, a sign, a missing or unknown unit, spaces, or more than the system clock can hold.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// "2G", "1.5G", "500M", "100k", "4096": bytes, with an optional k, M, G or T in either case. The units
// are decimal, as disks are sold: 1G is 1,000,000,000 bytes. A fraction of a byte is dropped. Empty for
// a sign, spaces, any other letter, a bare "." or more than 2^64 - 1 bytes.
std::optional<uint64_t> ParseByteSize(std::string_view text);

// A duration or a size the way the options take it ("7d", "90s", "1.5G", "100k", "123"), to show the user
// the limit they set.
std::string FormatDuration(std::chrono::seconds duration);
std::string FormatByteSize(uint64_t bytes);

// Whether fileName (no folder) is one of this program's recording names.
bool IsOwnRecordingName(std::string_view fileName);

struct RetentionPolicy {
    // Recordings that ended longer ago than this are deleted; none when empty.
    std::optional<std::chrono::seconds> keepFor;
    // The oldest recordings are deleted while the disk has fewer free bytes than this.
    uint64_t keepFree = 200'000'000;
};

// Free bytes for an unprivileged user on the file system holding a path.
using FreeSpaceQuery = std::function<uint64_t(const std::filesystem::path&)>;

// statvfs's f_bavail * f_frsize; the largest value when it cannot be had, so that nothing is deleted on
// a guess.
uint64_t FreeBytes(const std::filesystem::path& path);

enum class DeletionReason { TooOld, KeepFree };

struct RetentionDeletion {
    std::filesystem::path path;
    DeletionReason reason;
    // "deleted NAME: older than 7d", or "deleted NAME, the oldest recording, to keep 2G free".
    std::string message;
};

struct RetentionResult {
    // In the order deleted, oldest first for each reason.
    std::vector<RetentionDeletion> deleted;
    // One sentence for each recording that could not be deleted, or for a folder that could not be read.
    std::vector<std::string> errors;
    // The disk still has less than keepFree free and no recording of ours is left to delete: a recording
    // should stop before the disk fills. `shortMessage` then says so.
    bool stillShort = false;
    std::string shortMessage;
};

// Applies policy to the own recordings directly in folder, as at `now`. A recording's age is counted from
// its modification time, which is when it ended. `writing` (may be empty) is the file being recorded and
// is never deleted; nor is the newest of them to make room. Errors are told in the result, never thrown.
RetentionResult ApplyRetention(const std::filesystem::path& folder, const RetentionPolicy& policy,
                               std::chrono::system_clock::time_point now, const std::filesystem::path& writing,
                               const FreeSpaceQuery& freeBytes = FreeBytes);
