#pragma once

#include "video/FramePipeline.h"
#include "video/RecordQueue.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

// A pipeline with its decoder set up, a record queue it fills while `recording` is set, and a callback
// that counts pictures and keeps the newest picture and its bitmap.
struct Pipeline {
    enum class Kind { Mjpeg, H264 };

    explicit Pipeline(Kind kind = Kind::Mjpeg, JpegDecoder jpegDecoder = JpegDecoder::TurboJpeg)
    {
        frames.jpegDecoder = jpegDecoder;
        frames.ConnectRecorder(recordQueue, recording);
        frames.frameCallback = &Pipeline::OnFrame;
        frames.callbackUser = this;
        if (kind == Kind::Mjpeg)
            frames.SetupMjpegDecoder();
        else
            frames.SetupH264Decoder();
    }

    explicit Pipeline(JpegDecoder jpegDecoder) : Pipeline(Kind::Mjpeg, jpegDecoder) {}

    void Decode(const std::vector<uint8_t>& bytes)
    {
        frames.DecodeFrame(bytes.data(), static_cast<int>(bytes.size()));
    }

    static void OnFrame(PicturePtr picture, void* user)
    {
        auto* self = static_cast<Pipeline*>(user);
        // Null: a picture passed on undecoded; counted by the pipeline, not here.
        if (!picture)
            return;
        ++self->calls;
        self->last = ToBitmap(*picture);
        self->lastPicture = std::move(picture);
    }

    RecordQueue recordQueue;
    std::atomic<bool> recording{false};
    FramePipeline frames;
    int calls = 0;
    BitmapPtr last;
    PicturePtr lastPicture;
};

// One plane of a delivered picture, rows packed.
inline std::vector<uint8_t> PlaneOf(const Picture& picture, int plane)
{
    const uint8_t* start = plane == 0 ? picture.y() : plane == 1 ? picture.u() : picture.v();
    const size_t size = plane == 0 ? static_cast<size_t>(picture.width) * picture.height
                                   : static_cast<size_t>(picture.chromaWidth()) * picture.chromaHeight();
    return std::vector<uint8_t>(start, start + size);
}

// One plane of a frame, rows packed.
inline std::vector<uint8_t> PlaneOf(const AVFrame& frame, int plane)
{
    const int w = plane == 0 ? frame.width : (frame.width + 1) / 2;
    const int h = plane == 0 ? frame.height : (frame.height + 1) / 2;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), frame.data[plane] + y * frame.linesize[plane],
                   frame.data[plane] + y * frame.linesize[plane] + w);
    return out;
}

inline double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}
