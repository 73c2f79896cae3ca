/*
 * Runs fdatasync on its own duplicate of a descriptor from a worker thread. Request raises
 * requested_, and Run waits for it, then waits out minimumGap_ since the previous sync began. Stop
 * sets stopping_, joins the thread and closes the duplicate.
 */
#include "capture/FileSyncer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

FileSyncer::FileSyncer(std::chrono::milliseconds minimumGap) : minimumGap_(minimumGap) {}

FileSyncer::~FileSyncer()
{
    Stop();
}

bool FileSyncer::Start(int fd)
{
    Stop();
    // The duplicate is close-on-exec, and it stays open after the caller closes its own
    // descriptor.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid())
        return false;
    fd_ = std::move(copy);
    error_ = 0;
    {
        std::lock_guard lock(mutex_);
        // Both flags are reset before the thread starts, so a stopping_ left by an earlier Stop
        // cannot end the new thread at once.
        requested_ = false;
        stopping_ = false;
    }
    try {
        thread_ = std::thread(&FileSyncer::Run, this);
    } catch (const std::system_error&) {
        fd_.reset();
        return false;
    }
    return true;
}

void FileSyncer::Request()
{
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_one();
}

void FileSyncer::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    fd_.reset();
}

void FileSyncer::Run()
{
    using Clock = std::chrono::steady_clock;
    auto nextAllowed = Clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        // Later requests within the gap join this one.
        wake_.wait_until(lock, nextAllowed, [this] { return stopping_; });
        if (stopping_)
            return;
        requested_ = false;
        nextAllowed = Clock::now() + minimumGap_;
        // The lock is let go during the sync, so Request and Stop never wait for the disk.
        lock.unlock();
        if (::fdatasync(fd_.get()) != 0 && error_ == 0)
            error_ = errno;
        lock.lock();
    }
}
