#pragma once

#include "video/FfmpegHandles.h"
#include "video/Picture.h"

#include <functional>
#include <memory>
#include <utility>

// The I420 working picture that decoders write and the pipeline hands on, and the recordWidth x
// recordHeight picture that record copies are scaled in, made together at a picture's size. A working
// picture handed on is never written again: the next one gets a new Picture to lie in.
// Used on one thread at a time (the receive thread).
class WorkFrames {
  public:
    static constexpr int recordWidth = 640;
    static constexpr int recordHeight = 480;
    // No input may make a decoder allocate a picture longer than this on a side.
    static constexpr int maxPictureSide = 4096;

    // onNewSize: called when the working pictures are made again at another size.
    explicit WorkFrames(std::function<void()> onNewSize) : onNewSize_(std::move(onNewSize)) {}

    // Makes frame() ready to be written at this size: the working pictures are re-created when the size
    // differs, and frame() gets a new picture to lie in while the last one is still held by anyone.
    bool Ensure(int width, int height);
    // Brings picture into frame() as I420 (re-creating the working pictures if its size differs). False
    // when it cannot be converted or a buffer cannot be had.
    bool ConvertFrom(const AVFrame& picture);
    void SetRange(AVColorRange range);
    // The picture frame() lies in, handed on: it is not written again. Null when there is none.
    std::shared_ptr<Picture> HandOn();
    // Frees every picture.
    void Release();

    AVFrame* frame() const { return frame_.get(); }
    AVFrame* record() const { return record_.get(); }
    int pixelFormat() const { return pixelFormat_; }

  private:
    const std::function<void()> onNewSize_;
    FramePtr frame_;
    // What frame_'s planes lie in; handed on as it is when a picture is shown unturned and unzoomed.
    std::shared_ptr<Picture> picture_;
    bool handedOn_ = false;
    FramePtr record_;
    int pixelFormat_ = 0;
};
