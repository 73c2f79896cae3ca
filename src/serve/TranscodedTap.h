#pragma once

#include "video/FrameTap.h"
#include "video/Picture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class JpegRecoder;

// The camera's pictures encoded anew, made only while someone reads them: JPEGs of an H.264 camera (for the
// MJPEG stream and snapshots), H.264 of a JPEG camera (for players that take nothing else), or JPEGs that
// RTP/JPEG can carry of a JPEG camera whose own it cannot: decided for each picture, one that fits goes on
// as it is, one that only needs other entropy coding is re-coded losslessly, any other encoded anew.
// While its output has readers, a thread of its own takes the camera tap's frames, decodes them and
// encodes anew into the output tap; with none it sleeps and costs nothing. When it falls behind it skips
// to the newest picture (an H.264 camera's units are all decoded, only the newest encoded), so a slow
// encode adds no delay that grows.
//
// Threads: construct and destroy on the owner's thread; readers subscribe to output() from any thread.
class TranscodedTap {
  public:
    TranscodedTap(FrameTap& camera, TappedFrame::Codec from, TappedFrame::Codec made);
    ~TranscodedTap();
    TranscodedTap(const TranscodedTap&) = delete;
    TranscodedTap& operator=(const TranscodedTap&) = delete;

    FrameTap& output() { return output_; }
    // Pictures made since construction; read from any thread.
    uint64_t made() const { return output_.published(); }

  private:
    void Run();
    // Reads the camera while someone wants the output; returns when no one does or on stop.
    void Serve();
    // JPEG to JPEG: publishes the picture as RTP/JPEG can carry it, as it is or re-coded; false when only
    // a decode and a new encode can make it fit.
    bool PublishForRtpJpeg(const TappedFrame& frame, JpegRecoder& recoder);

    FrameTap& camera_;
    const TappedFrame::Codec from_;
    const TappedFrame::Codec made_;
    FrameTap output_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wanted_ = false;   // guarded by mutex_
    bool stopping_ = false; // guarded by mutex_
    bool arrived_ = false;  // guarded by mutex_: frames may be queued that the worker has not looked at
    std::thread thread_;
};
