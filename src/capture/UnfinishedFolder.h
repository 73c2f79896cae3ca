#pragma once

#include "capture/StorageResult.h"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

// Recordings are written in a private, persistent folder of the user's until they end:
// $XDG_STATE_HOME/vindrel/unfinished, by default ~/.local/state/vindrel/unfinished. Persistent, so that
// a power cut does not take the recording with the temporary folder; private, so that no other account
// can plant a file or a link where a recording is written.
std::filesystem::path UnfinishedRecordingsFolder();
// Vindrel's own folder above it: $XDG_STATE_HOME/vindrel.
std::filesystem::path VindrelStateFolder();

// Whether `folder` (which must exist) is private: a folder owned by `owner` that nobody else can write
// to. The result's message says why a folder is refused.
StorageResult CheckPrivateFolder(const std::filesystem::path& folder, uid_t owner = ::geteuid());

// Creates `folder` with mode 0700 when missing (the levels above it as usual) and checks it with
// CheckPrivateFolder; an owned folder with looser read rights is narrowed to 0700.
StorageResult PreparePrivateFolder(const std::filesystem::path& folder, uid_t owner = ::geteuid());

// Creates UnfinishedRecordingsFolder() (and Vindrel's folder above it) with mode 0700 where missing, and
// checks both with CheckPrivateFolder. On success the result names the folder (path and folder).
StorageResult PrepareUnfinishedFolder(uid_t owner = ::geteuid());
