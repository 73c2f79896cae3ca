/*
 * Writes pictures to a V4L2 device only after Open has found a character device whose QUERYCAP
 * driver name is the loopback's. The format is set lazily: Open zeroes the stored size, so the
 * first Write, and each later size change, calls SetFormat before writing. Ioctl and write go
 * through V4l2Calls, but open and fstat are always made directly. Each picture is written with a
 * single nonblocking write.
 */
#include "serve/V4l2Loopback.h"

#include "platform/Translate.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {
// What v4l2loopback names itself in its capabilities.
constexpr char kLoopbackDriver[] = "v4l2 loopback";

// Turns a V4L2 format code into its four characters, lowest byte first, with '?' for any
// unprintable byte so the error message stays readable.
std::string FourCc(uint32_t code)
{
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}
} // namespace

V4l2Calls V4l2Calls::Kernel()
{
    // Forwards each call unchanged to the kernel's ioctl and write.
    return {[](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
            [](int fd, const void* bytes, size_t size) { return ::write(fd, bytes, size); }};
}

V4l2Loopback::V4l2Loopback(V4l2Calls calls) : calls_(std::move(calls)) {}

bool V4l2Loopback::Open(const std::string& path, std::string& error)
{
    // The old device is closed first, so after a failed Open, open() is false.
    fd_.reset();
    // O_NONBLOCK makes a full device answer EAGAIN instead of blocking, which Write treats as a
    // dropped picture.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        error = Fill(Tr("%1 cannot be opened: %2"), {path, std::strerror(errno)});
        return false;
    }
    struct stat info {};
    v4l2_capability capability{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISCHR(info.st_mode) ||
        calls_.ioctl(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) {
        error = Fill(Tr("%1 is not a video device; --v4l2 takes a v4l2loopback device such as /dev/video10"), {path});
        return false;
    }
    // The driver field has a fixed size and may lack a terminating NUL, so strnlen bounds it.
    const std::string driver(reinterpret_cast<const char*>(capability.driver),
                             strnlen(reinterpret_cast<const char*>(capability.driver), sizeof capability.driver));
    if (driver != kLoopbackDriver) {
        error = Fill(Tr("%1 is not a v4l2loopback device (its driver is %2); it is left alone"), {path, driver});
        return false;
    }
    fd_ = std::move(fd);
    path_ = path;
    // Zero matches no picture size, so the next Write always sets the format.
    width_ = height_ = 0;
    return true;
}

bool V4l2Loopback::SetFormat(int width, int height, std::string& error)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = static_cast<uint32_t>(width);
    format.fmt.pix.height = static_cast<uint32_t>(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The I420 luma plane has one byte per pixel, so a row is width bytes; a 1280-wide picture
    // asks for 1280.
    format.fmt.pix.bytesperline = static_cast<uint32_t>(width);
    format.fmt.pix.sizeimage = static_cast<uint32_t>(Picture::Bytes(width, height));
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (calls_.ioctl(fd_.get(), VIDIOC_S_FMT, &format) != 0) {
        error = Fill(Tr("%1 does not take %2x%3 I420 pictures: %4"),
                     {path_, std::to_string(width), std::to_string(height), std::strerror(errno)});
        return false;
    }
    // The driver answers with what it will take, which may not be what was asked (a reader that holds
    // another format, a size beyond its limits): pictures in another layout would reach readers garbled.
    const v4l2_pix_format& agreed = format.fmt.pix;
    // A larger sizeimage is accepted; only a smaller one, or any other difference, is refused.
    if (agreed.pixelformat != V4L2_PIX_FMT_YUV420 || agreed.width != static_cast<uint32_t>(width) ||
        agreed.height != static_cast<uint32_t>(height) || agreed.bytesperline != static_cast<uint32_t>(width) ||
        agreed.sizeimage < Picture::Bytes(width, height)) {
        error = Fill(Tr("%1 takes only %2x%3 %4 pictures, not the camera's %5x%6 I420"),
                     {path_, std::to_string(agreed.width), std::to_string(agreed.height), FourCc(agreed.pixelformat),
                      std::to_string(width), std::to_string(height)});
        return false;
    }
    // The size is stored only once the driver has agreed, so a refused size is asked for again on
    // the next Write.
    width_ = width;
    height_ = height;
    return true;
}

bool V4l2Loopback::Write(const Picture& picture, std::string& error)
{
    // With no device open, Write returns false and leaves error untouched.
    if (!fd_.valid())
        return false;
    if ((picture.width != width_ || picture.height != height_) && !SetFormat(picture.width, picture.height, error))
        return false;
    const ssize_t written = calls_.write(fd_.get(), picture.pixels.data(), picture.pixels.size());
    // A reader that is slow leaves the device full for a moment: that picture is dropped, not waited for.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (written < 0) {
        error = Fill(Tr("writing to %1 failed: %2"), {path_, std::strerror(errno)});
        return false;
    }
    // A part of a picture would be shown as a whole one, with the rest of the last picture under it.
    if (static_cast<size_t>(written) != picture.pixels.size()) {
        error = Fill(Tr("%1 took %2 of a picture's %3 bytes"),
                     {path_, std::to_string(written), std::to_string(picture.pixels.size())});
        return false;
    }
    return true;
}
