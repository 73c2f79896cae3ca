#pragma once

#include "platform/UniqueFd.h"

#include <sys/eventfd.h>

#include <cstdint>

// A file descriptor that one thread makes readable to wake another out of a wait on its sockets, so the
// waiting thread can wait long and still answer at once.
class WakeEvent {
  public:
    WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    // -1 when no eventfd could be had; waits then simply time out as usual.
    int fd() const { return fd_.get(); }
    void Signal() const
    {
        const uint64_t one = 1;
        if (fd_.valid())
            [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
    }
    void Clear() const
    {
        uint64_t count = 0;
        if (fd_.valid())
            [[maybe_unused]] const auto read = ::read(fd_.get(), &count, sizeof count);
    }

  private:
    UniqueFd fd_;
};
