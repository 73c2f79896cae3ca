#include "capture/StorageResult.h"

#include <cerrno>
#include <cstring>

namespace {

std::string Reason(StorageError error, const std::filesystem::path& folder, int systemError)
{
    const std::string where = folder.string();
    switch (error) {
    case StorageError::None:
        return {};
    case StorageError::FolderRefused:
        return where + " is not private to this user";
    case StorageError::NotAFolder:
        return where + " is a file, not a folder";
    case StorageError::DiskFull:
        return "the disk holding " + where + " is full";
    case StorageError::NoPicture:
        return "no picture arrived";
    case StorageError::Unreadable:
        return "the file in " + where + " cannot be read as a recording";
    case StorageError::CannotCreate:
    case StorageError::WriteFailed:
    case StorageError::MoveFailed:
        break;
    }
    if (IsDiskFull(systemError))
        return "the disk holding " + where + " is full";
    switch (systemError) {
    case EROFS:
    case EACCES:
    case EPERM:
        return where + " is read-only";
    case ENOENT:
        return where + " does not exist";
    case ENOTDIR:
        return where + " is not a folder";
    case 0:
        return error == StorageError::MoveFailed ? "it could not be moved into " + where
                                                 : "writing to " + where + " failed";
    default:
        return (error == StorageError::MoveFailed ? "it could not be moved into " : "writing to ") + where +
               " failed (" + std::strerror(systemError) + ")";
    }
}

} // namespace

StorageResult StorageResult::Done(std::filesystem::path file)
{
    StorageResult result;
    result.folder = file.parent_path();
    result.path = std::move(file);
    return result;
}

StorageResult StorageResult::Failed(StorageError error, std::filesystem::path folder, const std::string& what,
                                    int systemError)
{
    StorageResult result;
    result.error = error;
    result.folder = std::move(folder);
    result.message = what + ": " + Reason(error, result.folder, systemError) + ".";
    return result;
}

bool IsDiskFull(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG;
}
