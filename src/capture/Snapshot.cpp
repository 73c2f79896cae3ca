/*
 * Encodes a Bitmap as JPEG with libjpeg-turbo and writes it as a photo file. SavePhotoAs encodes,
 * makes sure the folder exists, claims a free name, then writes and closes. Any failure comes back
 * as a StorageResult, and a file left incomplete is removed.
 */
#include "capture/Snapshot.h"

#include "capture/MediaFolder.h"
#include "platform/Translate.h"
#include "platform/UniqueFd.h"

#include <turbojpeg.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

struct TjHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferDeleter>;

// Loops over short writes, advancing by what each call took, and retries on EINTR. Any other
// failure returns false with write's errno left intact for the caller.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::vector<uint8_t> EncodeSnapshot(const Bitmap& bitmap, int quality)
{
    std::vector<uint8_t> jpeg;
    // A stride of 2,560 and 480 rows needs at least 1,228,800 bytes. A shorter buffer is refused
    // before the encoder can read past its end.
    const size_t expected = static_cast<size_t>(bitmap.stride()) * static_cast<size_t>(bitmap.height);
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.pixels.size() < expected)
        return jpeg;
    TjHandle handle(tjInitCompress());
    if (!handle)
        return jpeg;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int result = tjCompress2(handle.get(), bitmap.pixels.data(), bitmap.width, bitmap.stride(), bitmap.height,
                                   TJPF_BGRX, &out, &outSize, TJSAMP_420, quality, 0);
    // Out was null, so libjpeg-turbo allocated the output buffer. Owning it here frees it on every
    // return, even when compression failed.
    TjBuffer owned(out);
    if (result != 0 || !owned || outSize == 0)
        return jpeg;
    jpeg.assign(owned.get(), owned.get() + outSize);
    return jpeg;
}

StorageResult SavePhoto(const Bitmap& bitmap, const std::string& mediaPath)
{
    return SavePhotoAs(bitmap, MediaFileName(mediaPath, MediaKind::Photo));
}

StorageResult SavePhotoAs(const Bitmap& bitmap, const std::filesystem::path& wanted)
{
    static const char what[] = N_("The photo was not saved");
    std::filesystem::path folder = wanted.parent_path();
    if (folder.empty())
        folder = ".";
    // Encoding comes first, so a picture that cannot be encoded touches neither the folder nor the
    // disk.
    const std::vector<uint8_t> jpeg = EncodeSnapshot(bitmap);
    if (jpeg.empty()) {
        StorageResult failed;
        failed.error = StorageError::WriteFailed;
        failed.folder = folder;
        failed.message = Fill(Tr("%1: the picture could not be encoded as JPEG."), {Tr(what)});
        return failed;
    }
    if (StorageResult ready = EnsureFolder(folder, what); !ready)
        return ready;
    std::filesystem::path chosen;
    UniqueFd fd = CreateFreeFile(wanted, chosen);
    if (!fd.valid())
        return StorageResult::Failed(StorageError::CannotCreate, folder, what, errno);
    // errno is taken before close can change it. A close error counts only when writing had
    // succeeded.
    int error = WriteAll(fd.get(), jpeg.data(), jpeg.size()) ? 0 : errno;
    if (::close(fd.release()) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(chosen.c_str());
        return StorageResult::Failed(IsDiskFull(error) ? StorageError::DiskFull : StorageError::WriteFailed, folder,
                                     what, error);
    }
    return StorageResult::Done(chosen);
}
