#pragma once

#include "video/FfmpegHandles.h"

#include <memory>

// An AVIOContext over a file descriptor that the caller opened (and owns), so that FFmpeg never opens a
// path by itself: the caller decides how the file is opened (exclusively, never through a link).
// Not movable: the context points back at this object.
class FdIo {
  public:
    FdIo() = default;
    FdIo(const FdIo&) = delete;
    FdIo& operator=(const FdIo&) = delete;

    // Starts reading or writing fd from its current offset; false when no context could be made.
    bool Attach(int fd, bool writable);
    // Flushes what is buffered and lets go of the descriptor (not closing it).
    void Detach();

    AVIOContext* get() const { return io_.get(); }
    // The errno of the first read, write or seek that failed since Attach; 0 when none did.
    int error() const { return error_; }

  private:
    struct Deleter {
        void operator()(AVIOContext* io) const;
    };
    static int Read(void* opaque, uint8_t* data, int size);
    static int Write(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    int Fail(int systemError);

    int fd_ = -1;
    int error_ = 0;
    std::unique_ptr<AVIOContext, Deleter> io_;
};
