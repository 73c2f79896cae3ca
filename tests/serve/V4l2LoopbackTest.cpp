// The V4L2 loopback writer against a stand-in device (no loopback module can be loaded where tests run): the
// format it asks for and when, what it writes, and each way a device can refuse.
#include "serve/V4l2Loopback.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A device as v4l2loopback answers: it names its driver, takes an output format (or adjusts it to what it
// can do, or is busy) and takes each write as a picture (or is full, fails or takes a part).
struct StandInDevice {
    std::string driver = "v4l2 loopback";
    uint32_t maxWidth = 8192;
    int formatErrno = 0;
    std::vector<int> writeErrnos;    // one per write to come, 0 where the write is taken
    ssize_t shortWrite = -1;         // the bytes taken of every write, when not all
    std::vector<v4l2_pix_format> formats;
    std::vector<std::vector<uint8_t>> pictures;

    V4l2Calls Calls()
    {
        return {[this](int, unsigned long request, void* argument) { return Ioctl(request, argument); },
                [this](int, const void* bytes, size_t size) { return Write(bytes, size); }};
    }

    int Ioctl(unsigned long request, void* argument)
    {
        if (request == VIDIOC_QUERYCAP) {
            auto* capability = static_cast<v4l2_capability*>(argument);
            *capability = {};
            std::strncpy(reinterpret_cast<char*>(capability->driver), driver.c_str(), sizeof capability->driver - 1);
            capability->capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
            return 0;
        }
        if (request == VIDIOC_S_FMT) {
            if (formatErrno != 0) {
                errno = formatErrno;
                return -1;
            }
            auto* format = static_cast<v4l2_format*>(argument);
            if (format->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
                errno = EINVAL;
                return -1;
            }
            v4l2_pix_format& pix = format->fmt.pix;
            if (pix.width > maxWidth) {
                pix.height = pix.height * maxWidth / pix.width;
                pix.width = maxWidth;
            }
            pix.bytesperline = pix.width;
            pix.sizeimage = pix.width * pix.height * 3 / 2;
            formats.push_back(pix);
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }

    ssize_t Write(const void* bytes, size_t size)
    {
        const int fault = writeErrnos.empty() ? 0 : writeErrnos.front();
        if (!writeErrnos.empty())
            writeErrnos.erase(writeErrnos.begin());
        if (fault != 0) {
            errno = fault;
            return -1;
        }
        const size_t taken = shortWrite >= 0 ? static_cast<size_t>(shortWrite) : size;
        const auto* begin = static_cast<const uint8_t*>(bytes);
        pictures.emplace_back(begin, begin + taken);
        return static_cast<ssize_t>(taken);
    }
};

// A picture whose bytes count up from seed, so that each picture written can be told from another.
std::shared_ptr<Picture> PictureOfSize(int width, int height, uint8_t seed)
{
    std::shared_ptr<Picture> picture = NewPicture(width, height);
    for (size_t i = 0; i < picture->pixels.size(); ++i)
        picture->pixels.data()[i] = static_cast<uint8_t>(seed + i);
    return picture;
}

// Any test can open /dev/null, a character device like the loopback; the stand-in answers for it.
constexpr char kDevice[] = "/dev/null";

} // namespace

// The format is asked for at the first picture and again only when the size changes; each picture is one
// whole write of its I420 bytes.
TEST(V4l2LoopbackTest, FormatFollowsThePictureSizeAndEachPictureIsOneWrite) {
    StandInDevice device;
    V4l2Loopback loopback(device.Calls());
    std::string error;
    ASSERT_TRUE(loopback.Open(kDevice, error)) << error;
    const std::vector<std::shared_ptr<Picture>> sent{PictureOfSize(320, 240, 1), PictureOfSize(320, 240, 2),
                                                     PictureOfSize(640, 480, 3), PictureOfSize(320, 240, 4)};
    for (const auto& picture : sent)
        ASSERT_TRUE(loopback.Write(*picture, error)) << error;

    ASSERT_EQ(device.formats.size(), 3u);
    const int sizes[][2] = {{320, 240}, {640, 480}, {320, 240}};
    for (size_t i = 0; i < device.formats.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(device.formats[i].pixelformat, V4L2_PIX_FMT_YUV420);
        EXPECT_EQ(device.formats[i].width, static_cast<uint32_t>(sizes[i][0]));
        EXPECT_EQ(device.formats[i].height, static_cast<uint32_t>(sizes[i][1]));
        EXPECT_EQ(device.formats[i].field, static_cast<uint32_t>(V4L2_FIELD_NONE));
    }
    ASSERT_EQ(device.pictures.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(std::equal(device.pictures[i].begin(), device.pictures[i].end(), sent[i]->pixels.data(),
                               sent[i]->pixels.data() + sent[i]->pixels.size()))
            << "picture " << i;
}

// A full device drops that picture and takes the next; every other refusal is told in words, and a device
// that is not the loopback is never written to.
TEST(V4l2LoopbackTest, RefusalsAreToldAndAFullDeviceDropsAPicture) {
    struct Case {
        const char* name;
        void (*set)(StandInDevice&);
        bool opens;
        bool writes;
        const char* said; // the error's words, or empty
        size_t pictures;  // taken by the device over two writes
    };
    const Case cases[] = {
        {"full for a moment", [](StandInDevice& d) { d.writeErrnos = {EAGAIN, 0}; }, true, true, "", 1},
        {"not the loopback", [](StandInDevice& d) { d.driver = "uvcvideo"; }, false, false,
         "/dev/null is not a v4l2loopback device (its driver is uvcvideo); it is left alone", 0},
        {"busy with another format", [](StandInDevice& d) { d.formatErrno = EBUSY; }, true, false,
         "/dev/null does not take 2560x1440 I420 pictures: Device or resource busy", 0},
        {"smaller than the picture", [](StandInDevice& d) { d.maxWidth = 1920; }, true, false,
         "/dev/null takes only 1920x1080 YU12 pictures, not the camera's 2560x1440 I420", 0},
        {"write failed", [](StandInDevice& d) { d.writeErrnos = {EIO}; }, true, false,
         "writing to /dev/null failed: Input/output error", 0},
        {"part of a picture taken", [](StandInDevice& d) { d.shortWrite = 100; }, true, false,
         "/dev/null took 100 of a picture's 5529600 bytes", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInDevice device;
        c.set(device);
        V4l2Loopback loopback(device.Calls());
        std::string error;
        ASSERT_EQ(loopback.Open(kDevice, error), c.opens) << error;
        if (c.opens) {
            const auto picture = PictureOfSize(2560, 1440, 7);
            const bool wrote = loopback.Write(*picture, error) && loopback.Write(*picture, error);
            EXPECT_EQ(wrote, c.writes);
        }
        EXPECT_EQ(error, c.said);
        EXPECT_EQ(device.pictures.size(), c.pictures);
    }
}
