/*
 * Lets FFmpeg read, write and seek a descriptor the caller opened, through an AVIOContext whose
 * opaque pointer is this object. Attach builds the context with a 64 KiB buffer and only one of
 * the Read or Write callbacks, and Detach flushes it and frees it. A callback that fails returns
 * FFmpeg's negative error code, and the first errno is kept in error_.
 */
#include "capture/FdIo.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr int kBufferSize = 64 * 1024;

} // namespace

void FdIo::Deleter::operator()(AVIOContext* io) const
{
    // The buffer is freed through io->buffer, the one the context holds, before the context
    // itself.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

bool FdIo::Attach(int fd, bool writable)
{
    // Any earlier context is flushed and freed first, so attaching again loses nothing buffered
    // for the old descriptor.
    Detach();
    fd_ = fd;
    error_ = 0;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer == nullptr)
        return false;
    io_.reset(avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, this, writable ? nullptr : Read,
                                 writable ? Write : nullptr, Seek));
    if (!io_) {
        av_free(buffer);
        return false;
    }
    return true;
}

void FdIo::Detach()
{
    if (io_ && io_->write_flag)
        avio_flush(io_.get());
    io_.reset();
    fd_ = -1;
}

int FdIo::Fail(int systemError)
{
    // Only the first failure since Attach is kept; later ones still return their own code.
    if (error_ == 0)
        error_ = systemError;
    return AVERROR(systemError);
}

int FdIo::Read(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<FdIo*>(opaque);
    for (;;) {
        // A read cut short by a signal is retried, and end of file maps to AVERROR_EOF.
        const ssize_t n = ::read(self->fd_, data, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return self->Fail(errno);
    }
}

int FdIo::Write(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<FdIo*>(opaque);
    int done = 0;
    // write may take fewer bytes than asked, so the loop goes on until all size bytes are out.
    while (done < size) {
        const ssize_t n = ::write(self->fd_, data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return self->Fail(errno);
        }
        done += static_cast<int>(n);
    }
    return done;
}

int64_t FdIo::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FdIo*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t here = ::lseek(self->fd_, 0, SEEK_CUR);
        // The size is found by seeking to the end and then back to the saved offset, so the
        // position is unchanged.
        const off_t size = ::lseek(self->fd_, 0, SEEK_END);
        if (here < 0 || size < 0 || ::lseek(self->fd_, here, SEEK_SET) < 0)
            return AVERROR(errno);
        return size;
    }
    // AVSEEK_FORCE is a flag bit, masked off so lseek gets a plain SEEK_ value.
    const off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? self->Fail(errno) : at;
}
