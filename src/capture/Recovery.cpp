/*
 * Turns the files an earlier run left unfinished into finished recordings in mediaFolder. It lists
 * the folder's regular entries first, then removes leftover partial files from both folders, then
 * takes each .mp4 in turn under an exclusive lock and hands it to FinishRecording.
 */
#include "capture/Recovery.h"

#include "capture/MediaFolder.h"
#include "capture/Mp4Finish.h"
#include "platform/DebugPrint.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <system_error>

std::vector<std::filesystem::path> RecoverUnfinishedRecordings(const std::filesystem::path& mediaFolder)
{
    std::vector<std::filesystem::path> moved;
    // On failure the message is only logged and an empty list is returned.
    const StorageResult ready = PrepareUnfinishedFolder();
    if (!ready) {
        DebugPrint("%s", ready.message.c_str());
        return moved;
    }
    const std::filesystem::path folder = UnfinishedRecordingsFolder();
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // The entry itself, not what a link points to.
        if (entry.symlink_status(error).type() == std::filesystem::file_type::regular)
            files.push_back(entry.path());
    }

    // Rewrites cut short; the recordings they came from are still there.
    RemoveAbandonedPartialFiles(folder);
    // FinishRecording writes its partial file beside the wanted name, so the media folder can hold
    // leftovers too.
    RemoveAbandonedPartialFiles(mediaFolder);
    for (const std::filesystem::path& file : files) {
        // Left over by an older version's rewrite.
        if (file.extension() == ".remux") {
            std::filesystem::remove(file, error);
            continue;
        }
        if (file.extension() != ".mp4")
            continue;
        UniqueFd lock(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // The lock stays held through FinishRecording below, so a recorder cannot start writing
        // this file meanwhile.
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // being recorded right now
        const StorageResult finished = FinishRecording(file, mediaFolder / file.filename());
        if (finished) {
            moved.push_back(finished.path);
        } else if (finished.error == StorageError::NoPicture) {
            // FinishRecording leaves a NoPicture file for its caller to remove.
            std::filesystem::remove(file, error);
        } else {
            DebugPrint("unfinished recording %s left in place: %s", file.c_str(), finished.message.c_str());
        }
    }
    return moved;
}
