/*
 * Builds the StorageResult messages shown to the user. Failed opens with the translated `what`,
 * then adds a reason. Reason picks it from the error kind first and, for the create, write and
 * move kinds, from the errno value.
 */
#include "capture/StorageResult.h"

#include "platform/Translate.h"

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
        return Fill(Tr("%1 is not private to this user"), {where});
    case StorageError::NotAFolder:
        return Fill(Tr("%1 is a file, not a folder"), {where});
    case StorageError::DiskFull:
        return Fill(Tr("the disk holding %1 is full"), {where});
    case StorageError::NoPicture:
        return Tr("no picture arrived");
    case StorageError::Unreadable:
        return Fill(Tr("the file in %1 cannot be read as a recording"), {where});
    case StorageError::CannotCreate:
    case StorageError::WriteFailed:
    case StorageError::MoveFailed:
        break;
    }
    // Disk-full errno values are checked before the other cases for all three errno-driven kinds,
    // so ENOSPC, EDQUOT and EFBIG all read as a full disk.
    if (IsDiskFull(systemError))
        return Fill(Tr("the disk holding %1 is full"), {where});
    switch (systemError) {
    case EROFS:
    case EACCES:
    case EPERM:
        return Fill(Tr("%1 is read-only"), {where});
    case ENOENT:
        return Fill(Tr("%1 does not exist"), {where});
    case ENOTDIR:
        return Fill(Tr("%1 is not a folder"), {where});
    // Zero means no errno was given, so the message names only the failed step and no system
    // reason.
    case 0:
        return Fill(
            error == StorageError::MoveFailed ? Tr("it could not be moved into %1") : Tr("writing to %1 failed"),
            {where});
    default:
        return Fill(error == StorageError::MoveFailed ? Tr("it could not be moved into %1 failed (%2)")
                                                      : Tr("writing to %1 failed (%2)"),
                    {where, std::strerror(systemError)});
    }
}

} // namespace

StorageResult StorageResult::Done(std::filesystem::path file)
{
    StorageResult result;
    // The folder is taken as the file's parent, so callers get both without splitting the path
    // themselves.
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
    // Reason reads result.folder, which holds the folder after the move, not the moved-from
    // parameter. Failed(CannotCreate, "/m", "The photo was not saved", EROFS) gives "The photo was
    // not saved: /m is read-only."
    result.message = Fill(Tr("%1: %2."), {Tr(what.c_str()), Reason(error, result.folder, systemError)});
    return result;
}

bool IsDiskFull(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG;
}
