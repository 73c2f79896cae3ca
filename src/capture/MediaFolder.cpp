/*
 * Gives photos and recordings their time-based names and puts files at free names without ever
 * replacing an existing file. CandidateName supplies the sequence wanted, stem_2.ext, … that
 * CreateFreeFile, FreePath and RenameWithoutReplacing walk, up to kMaxCandidates. Files written
 * before they get their name live under a hidden ".partial" name that CreatePartialFile keeps
 * flock-locked while open. RemoveAbandonedPartialFiles deletes only those whose lock it can take.
 * MoveWithoutReplacing renames where it can, else copies across file systems through a partial
 * file, syncing it before the source is removed.
 */
#include "capture/MediaFolder.h"

#include "platform/Translate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace {

// Each search tries at most this many candidate names (wanted, stem_2 … stem_10000) before giving
// up.
constexpr int kMaxCandidates = 10000;

// Copies until read returns 0, then fsyncs the target so the copy is on disk before the caller
// removes the source. EINTR on read or write is retried; any other error returns false.
bool CopyContents(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return ::fsync(to) == 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take fewer bytes than asked: with n = 65536 and a write taking 40000, the
        // next write sends the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

// A copy into another file system goes to a temporary name first, so that a half-written copy never
// carries the recording's name.
std::filesystem::path CopyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& wanted)
{
    // O_NOFOLLOW makes a link at `from` fail to open rather than copying its target.
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid())
        return {};
    std::filesystem::path partial;
    UniqueFd target = CreatePartialFile(wanted, partial);
    if (!target.valid())
        return {};
    std::filesystem::path placed;
    if (CopyContents(source.get(), target.get()))
        placed = RenameWithoutReplacing(partial, wanted);
    // errno is saved across the unlink so the caller reports the copy or rename error, not the
    // unlink's.
    if (placed.empty()) {
        const int error = errno;
        ::unlink(partial.c_str());
        errno = error;
        return {};
    }
    ::unlink(from.c_str());
    return placed;
}

} // namespace

std::string SetUpMediaFolder()
{
    std::error_code error;
    // Errors are ignored: the path is returned even when the folder could not be created.
    std::filesystem::path folder = std::filesystem::current_path(error) / "media";
    std::filesystem::create_directories(folder, error);
    return folder.string() + "/";
}

StorageResult EnsureFolder(const std::filesystem::path& folder, const std::string& what)
{
    struct stat info {};
    // stat follows links, so a link to a folder counts as the folder.
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return StorageResult::Done(folder / "");
        return StorageResult::Failed(StorageError::NotAFolder, folder, what);
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return StorageResult::Failed(StorageError::CannotCreate, folder, what, error.value());
    return StorageResult::Done(folder / "");
}

std::string MediaFileName(const std::string& mediaPath, MediaKind kind)
{
    return MediaFileName(mediaPath, kind, std::time(nullptr));
}

std::string MediaFileName(const std::string& mediaPath, MediaKind kind, std::time_t when)
{
    std::tm local{};
    // The -1 defaults make a failed local-time conversion visible in the name.
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    if (::localtime_r(&when, &local) != nullptr) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
        hour = local.tm_hour;
        minute = local.tm_min;
        second = local.tm_sec;
    }
    // %0004d pads the year with zeros to four digits, the same as %04d.
    const char* format =
        kind == MediaKind::Photo ? "%s%0004d_%02d_%02d_%02d%02d%02d.jpg" : "%s%0004d_%02d_%02d_%02d%02d%02d.mp4";
    // The first call only measures; the second writes into the string, with one more byte for
    // snprintf's terminating zero.
    const int length = std::snprintf(nullptr, 0, format, mediaPath.c_str(), year, month, day, hour, minute, second);
    std::string name(static_cast<size_t>(length), '\0');
    std::snprintf(name.data(), name.size() + 1, format, mediaPath.c_str(), year, month, day, hour, minute, second);
    return name;
}

std::string SegmentFileName(const std::string& folder, std::time_t when)
{
    std::tm local{};
    // This default stays when localtime_r fails.
    char name[64] = "0000-00-00_00-00-00.mp4";
    if (::localtime_r(&when, &local) != nullptr)
        std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S.mp4", &local);
    return folder + name;
}

std::filesystem::path CandidateName(const std::filesystem::path& wanted, int n)
{
    // Example: "a/b.mp4" with n = 3 becomes "a/b_3.mp4".
    if (n <= 1)
        return wanted;
    std::filesystem::path name = wanted.stem();
    name += "_" + std::to_string(n);
    name += wanted.extension();
    return wanted.parent_path() / name;
}

UniqueFd CreateFreeFile(const std::filesystem::path& wanted, std::filesystem::path& chosen, mode_t mode)
{
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const std::filesystem::path candidate = CandidateName(wanted, n);
        // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so where it is read.
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid()) {
            chosen = candidate;
            return fd;
        }
        // Any error other than an existing name, such as a missing folder or no permission, ends
        // the search with errno kept.
        if (errno != EEXIST)
            break;
    }
    return UniqueFd{};
}

UniqueFd CreatePartialFile(const std::filesystem::path& wanted, std::filesystem::path& chosen, mode_t mode)
{
    // Example: "/m/x.mp4" gives "/m/.x.mp4.partial", then ".x.mp4_2.partial", since the stem is
    // ".x.mp4" and the extension ".partial".
    UniqueFd fd = CreateFreeFile(wanted.parent_path() / ("." + wanted.filename().string() + ".partial"), chosen, mode);
    if (fd.valid())
        ::flock(fd.get(), LOCK_EX | LOCK_NB);
    return fd;
}

void RemoveAbandonedPartialFiles(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Ten characters is the shortest "." + name + ".partial". Links and non-regular entries
        // are skipped.
        if (name.size() < 10 || name.front() != '.' || !name.ends_with(".partial") ||
            entry.symlink_status(error).type() != std::filesystem::file_type::regular)
            continue;
        UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // The lock succeeds only when no open descriptor holds it, as after a crash.
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(entry.path().c_str());
    }
}

std::filesystem::path FreePath(const std::filesystem::path& wanted)
{
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const std::filesystem::path candidate = CandidateName(wanted, n);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
    }
    return {};
}

std::filesystem::path RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& wanted)
{
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const std::filesystem::path candidate = CandidateName(wanted, n);
        // RENAME_NOREPLACE checks and renames in one step, so a file that appeared meanwhile is
        // never overwritten.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        // Other errors, EXDEV among them, return empty with errno intact; MoveWithoutReplacing
        // tests it for EXDEV.
        if (errno != EINVAL && errno != ENOSYS)
            return {};
        // A file system without the no-replace rename: link() refuses an existing target too.
        if (::link(from.c_str(), candidate.c_str()) == 0) {
            ::unlink(from.c_str());
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    // All candidate names were taken.
    errno = EEXIST;
    return {};
}

StorageResult MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& wanted)
{
    std::filesystem::path placed = RenameWithoutReplacing(from, wanted);
    // Another file system: copy.
    if (placed.empty() && errno == EXDEV)
        placed = CopyWithoutReplacing(from, wanted);
    if (!placed.empty())
        return StorageResult::Done(placed);
    // The message adds the folder that still holds the recording, and path names the unmoved file.
    StorageResult failed = StorageResult::Failed(StorageError::MoveFailed, wanted.parent_path(),
                                                 N_("The recording was not moved into its folder"), errno);
    failed.message += Fill(Tr(" It is kept in %1."), {from.parent_path().string()});
    failed.path = from;
    return failed;
}
