/*
 * Finds the per-user state folder and its unfinished-recordings folder, and sets them up. Each is
 * refused unless it is a folder owned by the given user that group and others cannot write.
 * PrepareUnfinishedFolder prepares the parent before the child, and each step reports failure as a
 * StorageResult.
 */
#include "capture/UnfinishedFolder.h"

#include "platform/Translate.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace {

const char kWhat[] = N_("Recordings cannot be written");

// HOME counts only when it is absolute. Otherwise the password entry of the effective user is
// used, and the result is an empty path when neither gives one, including when 16,384 bytes cannot
// hold the entry.
std::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

// `why` arrives marked for translation and is translated only here.
StorageResult Refused(const std::filesystem::path& folder, const std::string& why)
{
    StorageResult result;
    result.error = StorageError::FolderRefused;
    result.folder = folder;
    result.message = Fill(Tr("%1: the folder for unfinished recordings, %2, %3, so nothing is recorded there."),
                          {Tr(kWhat), folder.string(), Tr(why.c_str())});
    return result;
}

} // namespace

std::filesystem::path VindrelStateFolder()
{
    // A relative value is invalid by the XDG rules and is ignored.
    std::filesystem::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
        state = xdg;
    else
        state = HomeFolder() / ".local" / "state";
    return state / "vindrel";
}

std::filesystem::path UnfinishedRecordingsFolder()
{
    return VindrelStateFolder() / "unfinished";
}

StorageResult CheckPrivateFolder(const std::filesystem::path& folder, uid_t owner)
{
    struct stat info {};
    // A failed stat, including for a missing folder, is reported from errno as CannotCreate.
    if (::stat(folder.c_str(), &info) != 0)
        return StorageResult::Failed(StorageError::CannotCreate, folder, kWhat, errno);
    if (!S_ISDIR(info.st_mode))
        return Refused(folder, N_("is not a folder"));
    if (info.st_uid != owner)
        return Refused(folder, N_("belongs to another user"));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refused(folder, N_("can be changed by other users"));
    // The empty last component adds a trailing separator, so Done's parent_path() is the folder
    // itself and both path and folder name it.
    return StorageResult::Done(folder / "");
}

StorageResult PreparePrivateFolder(const std::filesystem::path& folder, uid_t owner)
{
    std::error_code error;
    // Errors are ignored here: if a level above is still missing, mkdir fails next and its errno
    // is reported instead.
    std::filesystem::create_directories(folder.parent_path(), error);
    // EEXIST is accepted, so an existing folder still goes through the checks below.
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return StorageResult::Failed(StorageError::CannotCreate, folder, kWhat, errno);
    StorageResult checked = CheckPrivateFolder(folder, owner);
    // Made by an older version, readable by everyone: files in progress are nobody else's business.
    if (checked && ::chmod(folder.c_str(), S_IRWXU) != 0)
        return StorageResult::Failed(StorageError::CannotCreate, folder, kWhat, errno);
    return checked;
}

StorageResult PrepareUnfinishedFolder(uid_t owner)
{
    // The level above counts too: whoever can write it can put another folder in place of ours.
    if (StorageResult own = PreparePrivateFolder(VindrelStateFolder(), owner); !own)
        return own;
    return PreparePrivateFolder(UnfinishedRecordingsFolder(), owner);
}
