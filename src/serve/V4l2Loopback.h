#pragma once

#include "platform/UniqueFd.h"
#include "video/Picture.h"

#include <string>

// Pictures written into a v4l2loopback device, for programs that know only V4L2 devices: I420 at the
// picture's size, the format set again when the size changes. Opens only a device whose driver is the
// loopback, so that no real camera or other file is written to. Owner's thread only.
class V4l2Loopback {
  public:
    // False with error set when path cannot be opened or is not a v4l2loopback device.
    bool Open(const std::string& path, std::string& error);
    // False with error set when the format cannot be set or the write fails.
    bool Write(const Picture& picture, std::string& error);
    bool open() const { return fd_.valid(); }

  private:
    bool SetFormat(int width, int height, std::string& error);

    UniqueFd fd_;
    std::string path_;
    int width_ = 0;
    int height_ = 0;
};
