#pragma once

#include "video/Picture.h"
#include "video/CadenceClock.h"
#include "video/FfmpegHandles.h"
#include "video/FrameDecoder.h"
#include "video/FrameDelivery.h"
#include "video/FrameTap.h"
#include "video/H264StreamState.h"
#include "video/CameraUnitQueue.h"
#include "video/PictureRefusal.h"
#include "video/RecordSize.h"
#include "video/UnitPace.h"
#include "video/WorkFrames.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class RecordQueue;

// Called on the receive thread once per delivered picture with the new picture and callbackUser; with null
// for a whole picture passed on undecoded (decodes off), so that its owner still sees the camera is there.
using FrameCallback = void (*)(PicturePtr picture, void* user);

// Compressed pictures in, zoomed pictures out: the decoder of the stream's kind (FrameDecoder), the I420
// working pictures (WorkFrames), the orientation and zoom (FrameDelivery), the picture handed to
// frameCallback and, while a recorder is on, the 640x480 copies for its RecordQueue. Knows nothing of
// sockets or cameras.
//
// Threads: the owner sets frameCallback, callbackUser and ConnectRecorder before the stream starts; the
// decoder setup runs while no picture is being decoded; everything else runs on one thread at a time
// (the receive thread). zoom may be written from any thread.
class FramePipeline {
  public:
    FramePipeline();
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Copies go into queue while recording is true; both outlive the pipeline's use of them.
    void ConnectRecorder(RecordQueue& queue, const std::atomic<bool>& recording);
    // While recording at the camera's size (size, read per picture), a stream shown unturned gives its
    // access units or JPEGs to units instead of decoded copies to the queue; a turned one queues copies at
    // its own size, timed by arrival. Unturned, units keeps the latest pictures for the next recording. Both outlive the pipeline's use of them.
    void ConnectCameraSizeRecording(const std::atomic<RecordSize>& size, CameraUnitQueue& units);

    void SetupH264Decoder();
    void SetupMjpegDecoder();
    // Feeds a piece of an H.264 byte stream to the parser and decodes every unit it completes. Pieces of
    // fewer than 4 bytes are ignored.
    int ParseH264(const uint8_t* data, int length);
    // How long the reader of an H.264 stream should wait before it reads more: a stream that completes
    // units faster than kMaxPicturesPerSecond is held to that pace.
    std::chrono::steady_clock::duration H264Wait(std::chrono::steady_clock::time_point now) const
    {
        return h264Pace_.Wait(now);
    }
    // One whole access unit in Annex B form, as a frame tap holds it, decoded without the parser (which
    // would hold it back until the next one begins).
    void DecodeH264AccessUnit(const uint8_t* unit, int size);
    void DecodeFrame(const uint8_t* data, int size);
    // data lies in a buffer of capacity bytes; when it has room, the padding is zeroed in place.
    void DecodeFrame(uint8_t* data, int size, int capacity);
    int DeliverFrame(AVFrame* frame);
    // Brings decodedFrame into workFrame as I420 (re-creating the working pictures if its size differs).
    // False when the picture cannot be converted or a buffer cannot be had; then nothing is delivered.
    bool ConvertDecodedToWork();

    // Written by the owner before the stream starts.
    void* callbackUser = nullptr;
    FrameCallback frameCallback = nullptr;
    JpegDecoder jpegDecoder = JpegDecoder::TurboJpeg;
    // When a whole picture came, in microseconds of av_gettime_relative; empty: that clock itself. A test
    // gives it the arrivals of a link of its own making.
    std::function<int64_t()> arrivalClockUs;
    // Off when the owner needs none of the pictures' pixels, only the camera's own bytes (a server passing
    // its stream on, a webcam source nobody reads, a recording): pictures then go to the tap undecoded and
    // cost no decoding, unless a recording needs them (any but one of an H.264 camera's own units). May be
    // switched from any thread while the stream runs; read once per picture. Switched on mid-stream, H.264
    // decoding begins at the next key unit, the units before it passed rather than refused.
    std::atomic<bool> decodes{true};
    // Written by the window thread, read once per picture by the receive thread.
    std::atomic<float> zoom{1.0f};
    // Pictures handed to frameCallback so far; read from any thread (a watcher tells a silent camera by it).
    std::atomic<uint64_t> picturesDelivered{0};
    // Every whole picture as the camera sent it (JPEGs, H.264 access units), for whoever serves it on;
    // nothing is copied into it until it is made active.
    FrameTap tap;
    // Whole pictures (H.264: units) that no decoder could make anything of, or too large to take; read
    // from any thread. Why the newest one was refused: PackRefusal of a PictureRefusal.
    std::atomic<uint64_t> picturesRefused{0};
    std::atomic<uint64_t> lastRefusal{0};
    // H.264 units that came while the stream ran ahead of kMaxPicturesPerSecond; read from any thread.
    std::atomic<uint64_t> unitsBeyondPace{0};
    // Whole pictures passed on undecoded (decodes off, or an H.264 decoder still waiting for a unit it can
    // start from); read from any thread.
    std::atomic<uint64_t> picturesPassed{0};
    // Of those, the H.264 units passed while pictures were wanted but the decoder waited for a key unit (a
    // stream joined in the middle of a group of pictures); read from any thread.
    std::atomic<uint64_t> unitsAwaitingKey{0};
    // Bytes of an H.264 stream given to the parser, whether or not they make up units; read from any thread
    // (a stream whose bytes hold no picture is still a camera that sends).
    std::atomic<uint64_t> bytesArrived{0};
    // Every whole picture that reached the pipeline, shown or not: a camera sending pictures is there.
    uint64_t picturesArrived() const
    {
        return picturesDelivered.load() + picturesRefused.load() + picturesPassed.load();
    }
    // Where the zoomed window lies: PackCentre of a ZoomCentre (Zoom.h); the picture's centre at first.
    // Written by the window thread, read once per picture.
    std::atomic<uint32_t> zoomCentre{0x80008000u};
    // How pictures are turned and mirrored before the zoom: PackOrientation of an Orientation
    // (Orientation.h); 0 leaves them as the camera sends them. Written by the window thread, read once per
    // picture.
    std::atomic<uint32_t> orientation{0};

    // Read-only views of the pipeline's state, for its owner between streams and for tests.
    const AVCodec* codec() const { return decoder_.codec(); }
    const AVCodecContext* codecContext() const { return decoder_.codecContext(); }
    const AVCodecParserContext* parser() const { return decoder_.parser(); }
    const AVFrame* decodedFrame() const { return decoder_.decodedFrame(); }
    const AVFrame* workFrame() const { return work_.frame(); }
    const AVFrame* recordFrame() const { return work_.record(); }
    int workPixelFormat() const { return work_.pixelFormat(); }
    const PicturePtr& picture() const { return picture_; }
    // The decoder of the newest JPEG picture delivered.
    JpegDecoder lastJpegDecoder() const { return decoder_.lastJpegDecoder(); }
    // Forgets the last picture (a new stream starts without one).
    void ClearPicture()
    {
        picture_ = nullptr;
        cadence_.Reset();
        // The units of the new stream do not follow on from the last one's.
        if (recordUnits_ != nullptr)
            recordUnits_->MarkGap();
    }
    // Frees the decoder, every working picture and the pipeline's hold on the last picture (whoever shows it keeps
    // its own), so a stream of large pictures leaves no memory held once it stops. Call while no picture is
    // being decoded; the next setup makes a new decoder.
    void ReleasePictures();

    static constexpr int recordWidth = WorkFrames::recordWidth;
    static constexpr int recordHeight = WorkFrames::recordHeight;
    // No input may make a decoder allocate a picture longer than this on a side.
    static constexpr int maxPictureSide = WorkFrames::maxPictureSide;
    // No camera of these families sends more than 30 pictures a second; twice that leaves room for a
    // faster one and for the backlog after a moment out of range, and bounds what junk can cost.
    static constexpr int kMaxPicturesPerSecond = 60;

  private:
    // Gives the whole picture that has just come its time (pictureTimeUs_), for the tap, the recordings and
    // whoever is handed the decoded picture alike.
    void TimePicture();
    void Refuse(PictureRefusal refusal);
    void Tap(TappedFrame::Codec codec, const uint8_t* data, int size);
    // Counts a picture that is not decoded and tells the owner it came.
    void Pass();
    // Passes an H.264 unit that is not decoded, or refuses it when its bytes cannot be H.264. awaitingKey:
    // its pixels were wanted, but the decoder has no unit to start from yet.
    void PassH264Unit(const uint8_t* unit, int size, bool awaitingKey);
    // Whether this picture's pixels are needed: the owner's wish, or a recording that encodes them.
    bool NeedsPictures() const;
    bool RecordingAtCameraSize() const;
    // True while a recording keeps the H.264 units as they came: at the camera's size and unturned.
    bool PassesUnitsThrough() const;
    void TapH264Unit(const uint8_t* unit, int size);
    // A JPEG as it came, for recordings that keep the camera's own pictures.
    void KeepJpeg(const uint8_t* data, int size);
    // To the recording that keeps the camera's own pictures, or kept for the next one.
    void HandOnUnit(AccessUnit unit);

    RecordQueue* recordQueue_ = nullptr;
    const std::atomic<bool>* recording_ = nullptr;
    const std::atomic<RecordSize>* recordSize_ = nullptr;
    CameraUnitQueue* recordUnits_ = nullptr;

    // The parameter sets and picture order of the H.264 units, for recordings of them; receive thread only.
    H264StreamState h264State_;
    // The time of the picture being handled: its arrival put on the camera's cadence (microseconds of
    // av_gettime_relative, the clock of steady_clock). Receive thread only.
    CadenceClock cadence_;
    int64_t pictureTimeUs_ = 0;
    // The pace of the H.264 units decoded; receive thread only.
    UnitPace h264Pace_{kMaxPicturesPerSecond, kMaxPicturesPerSecond};
    PicturePtr picture_;
    // The stages a picture goes through, each owned here and called from here; the decoder writes the
    // working pictures and tells the pipeline when one is ready.
    FrameDelivery delivery_;
    WorkFrames work_{[this] { delivery_.DropZoom(); }};
    FrameDecoder decoder_{work_, [this] { DeliverFrame(work_.frame()); },
                          [this](PictureRefusal refusal) { Refuse(refusal); }};
};
