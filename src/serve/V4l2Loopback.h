#pragma once

#include "platform/UniqueFd.h"
#include "video/Picture.h"

#include <sys/types.h>

#include <functional>
#include <string>

// The calls made on an open device: the kernel's, or a stand-in's where no loopback module is loaded.
struct V4l2Calls {
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    std::function<ssize_t(int fd, const void* bytes, size_t size)> write;
    static V4l2Calls Kernel();
};

// Pictures written into a v4l2loopback device, for programs that know only V4L2 devices: I420 at the
// picture's size, one write per picture, the format set again when the size changes. Opens only a device
// whose driver is the loopback, so that no real camera or other file is written to, and writes only in the
// format the device agreed to. Owner's thread only.
class V4l2Loopback {
  public:
    explicit V4l2Loopback(V4l2Calls calls = V4l2Calls::Kernel());

    // False with error set when path cannot be opened or is not a v4l2loopback device.
    bool Open(const std::string& path, std::string& error);
    // False with error set when the device does not take the picture's size and format, or the write
    // fails. A device that is full (its reader is slow) drops the picture: that is no error.
    bool Write(const Picture& picture, std::string& error);
    bool open() const { return fd_.valid(); }

  private:
    bool SetFormat(int width, int height, std::string& error);

    V4l2Calls calls_;
    UniqueFd fd_;
    std::string path_;
    int width_ = 0;
    int height_ = 0;
};
