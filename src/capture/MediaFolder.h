#pragma once

#include "capture/StorageResult.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>

// Photos and recordings go into one folder, named by the local time to the second.

enum class MediaKind { Photo, Recording };

// "media" under the current directory, created when missing; the result ends in '/'.
std::string SetUpMediaFolder();

// Makes sure `folder` is a folder, creating it again when it went missing. Fails with NotAFolder when a
// file has its name, or CannotCreate; `what` opens the message ("The photo was not saved").
StorageResult EnsureFolder(const std::filesystem::path& folder, const std::string& what);

// mediaPath + year_month_day_hourminutesecond + ".jpg" or ".mp4", from the local time now or at `when`.
// When the local time cannot be had, the name reads 0000_00_00_-1-1-1.
std::string MediaFileName(const std::string& mediaPath, MediaKind kind);
std::string MediaFileName(const std::string& mediaPath, MediaKind kind, std::time_t when);

// A segment of a long recording, named by its start: folder + "2026-12-13_19-04-05.mp4" in local time;
// folder ends in '/' or is empty.
std::string SegmentFileName(const std::string& folder, std::time_t when);

// The n-th candidate name for `wanted`: wanted itself for n = 1, else stem_n.ext
// ("2026_06_15_041444.jpg", "2026_06_15_041444_2.jpg", ...).
std::filesystem::path CandidateName(const std::filesystem::path& wanted, int n);

// Creates a new file at the first free candidate name, never opening an existing file and never
// following a link. Returns the open descriptor (invalid on failure, errno set) and sets `chosen` to the
// path created.
UniqueFd CreateFreeFile(const std::filesystem::path& wanted, std::filesystem::path& chosen, mode_t mode = 0644);

// Creates the temporary file that a file for `wanted` is written under before it gets its name
// (".name.partial" in the same folder, or a numbered variant), exclusively, and locks it while it is open.
UniqueFd CreatePartialFile(const std::filesystem::path& wanted, std::filesystem::path& chosen, mode_t mode = 0644);

// Removes the temporary files of CreatePartialFile in folder that nobody holds open any more: what a
// crash left half-written.
void RemoveAbandonedPartialFiles(const std::filesystem::path& folder);

// The first candidate name that does not exist yet; only for folders that no other process writes.
std::filesystem::path FreePath(const std::filesystem::path& wanted);

// Renames `from` (in the same file system) to the first free candidate name for `wanted`, never
// replacing a file. Returns the name it got, or an empty path with errno set.
std::filesystem::path RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& wanted);

// Moves `from` to the first free candidate name for `wanted`: a rename where possible, else (another
// file system) a copy that is synced before the source is removed. Never replaces a file. On success the
// result names the new path; on failure (MoveFailed, with the target folder) the source stays where it
// was and the result's path names it.
StorageResult MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& wanted);
