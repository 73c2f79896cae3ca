#pragma once

#include <filesystem>
#include <string>

// What went wrong while storing a photo or a recording, told in plain words with the folder involved,
// so that the window can show it as it is.
enum class StorageError {
    None,
    FolderRefused, // a private folder is not private: another user's, or writable by others
    NotAFolder,    // the path names a file, not a folder
    CannotCreate,  // no file could be created in the folder (read-only, missing, no permission)
    DiskFull,      // the disk (or the quota) filled while writing
    WriteFailed,   // any other error while writing
    MoveFailed,    // the finished file could not be put in its place
    Unreadable,    // a recording that cannot be read as ours
    NoPicture,     // nothing worth keeping was written
};

struct StorageResult {
    StorageError error = StorageError::None;
    // The folder involved: where the file went, or where it could not.
    std::filesystem::path folder;
    // The file made (on success) or kept (after a failure that left something recoverable); else empty.
    std::filesystem::path path;
    // One or two sentences for the user; empty on success.
    std::string message;

    bool ok() const { return error == StorageError::None; }
    explicit operator bool() const { return ok(); }

    static StorageResult Done(std::filesystem::path file);
    // `what` opens the message ("The photo was not saved", "The recording could not start", ...);
    // systemError (an errno value, 0 for none) picks the reason given.
    static StorageResult Failed(StorageError error, std::filesystem::path folder, const std::string& what,
                                int systemError = 0);
};

// Whether an errno value means that the disk or the quota is full.
bool IsDiskFull(int systemError);
