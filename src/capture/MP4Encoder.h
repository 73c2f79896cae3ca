#pragma once

#include "capture/CameraSizeTrack.h"
#include "capture/FdIo.h"
#include "capture/FileSyncer.h"
#include "capture/NalUnit.h"
#include "capture/StorageResult.h"
#include "platform/UniqueFd.h"
#include "video/Bitmap.h"
#include "video/FfmpegHandles.h"
#include "video/CameraUnitQueue.h"
#include "video/RecordSize.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/X264Handles.h"

// How the track of an open file is written: 640x480 pictures at 20 a second (Standard, as older versions
// recorded); pictures encoded at their own size, each timed by its arrival (Encoded); or a camera's H.264
// access units as they came, timed by arrival (CameraUnits).
enum class TrackKind { Standard, Encoded, CameraUnits };

// Encodes 640x480 I420 pictures with x264 and stores them as one H.264 track of an MP4 file (time scale
// 90000, 4500 ticks a sample, each sample a 4-byte big-endian length and one NAL unit). Opened for the
// camera's size, the track is set up by BeginTrack at the first picture, at that picture's size: encoded
// pictures, or the camera's own units; each sample then lasts until the next one arrived (CameraSizeTrack).
// While open, the file is a fragmented MP4 with a fragment per keyframe, synced to disk after a
// fragment at most once a second on a thread of its own, so a crash loses at most about a second and
// a slow disk never holds up the record thread; CloseFile rewrites it as an ordinary MP4.
// Calling order: OpenFile, EncodePicture..., CloseFile; then it may be opened again. OpenFile runs
// before the record thread starts; from then on only the record thread uses the writer.
class MP4Encoder {
  public:
    MP4Encoder() = default;
    ~MP4Encoder();
    MP4Encoder(const MP4Encoder&) = delete;
    MP4Encoder& operator=(const MP4Encoder&) = delete;

    // Creates the file, mode 0600, exclusively and never through a link (an existing file or link at
    // the path is a failure), and opens the encoder. Returns the file's handle, or null on any failure
    // (failure() says which); a failure after the file was created leaves it open, for CloseFile to
    // close and remove.
    AVFormatContext* OpenFile(const char* path);
    // The same at the first free candidate name for `wanted` (wanted, stem_2.ext, ...). The result names
    // the file created, or says why none was.
    StorageResult OpenNewFile(const std::filesystem::path& wanted, RecordSize size = RecordSize::Standard);
    // After an OpenNewFile at the camera's size and before its first picture: the track's kind (Encoded or
    // CameraUnits) and size. False, with failure() set, when x264 cannot be set up for it.
    bool BeginTrack(TrackKind kind, int width, int height);
    // CameraUnits: one access unit (Annex B, arrived at its arrivalUs, av_gettime_relative) as one sample:
    // each of its NAL units behind a 4-byte length instead of a start code. The track starts at the first
    // key unit, with the parameter sets it carries; units before it are left out. Samples are decoded in
    // arrival order and presented in the order of their picture order counts: each is held back until the
    // pictures that may be presented before it have come. False when the unit could not be stored
    // (failure() says so if it was the disk).
    bool WriteAccessUnit(const AccessUnit& unit);
    // After OpenNewFile and before the first picture of a timed track: the moment the recording was asked
    // for (av_gettime_relative), less what it keeps from before. The pictures before it are kept for
    // decoding, and the finished file plays from it.
    void SetPlayFrom(int64_t us) { playFromUs_ = us; }
    // Arrival (av_gettime_relative) of the file's first picture; -1 before it.
    int64_t FirstPictureUs() const { return track_.firstArrivalUs(); }
    // A timed track holds its newest picture back until the next one says how long it lasts; this stores it,
    // lasting until untilUs, or as long as the picture before when untilUs comes before the next was due.
    // CloseFile does it too, giving it the length of the picture before.
    void EndHeldPicture(int64_t untilUs);
    // Seconds of the timed track stored so far; 0 for a Standard track.
    double TimedSeconds() const { return static_cast<double>(endTicks_) / 90000.0; }
    TrackKind trackKind() const { return kind_; }
    // One picture with packed planes of width x height (Y) and width/2 x height/2 (U, V).
    void EncodePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, ColorRange range = ColorRange::Limited);
    // One queued I420 picture; its colour range and sample aspect ratio (as the first picture of the file
    // has them) go into the stream. A frame of another size or format is dropped. In an Encoded track its pts
    // is its arrival time (av_gettime_relative).
    void EncodePicture(const AVFrame& frame);
    // Stores the Annex B NAL units of buffer. -1: no file open or no buffer; 0: a track or a sample
    // could not be written (the rest of the buffer is skipped); else the bytes consumed.
    int WriteNalUnits(const uint8_t* buffer, int length);
    // Closes the file and finishes it (FinishRecording): into `finished` (the first free name for
    // it) when given, else in place. The result names the finished file, or says what failed: NoPicture
    // (the file is removed), or a failure that keeps the unfinished file, still playable, for
    // RecoverUnfinishedRecordings (the result's path names it). A write failure during the recording
    // stays in failure(); what reached the disk before it is still finished. Does nothing (NoPicture) on
    // a closed writer.
    StorageResult CloseFile(const std::filesystem::path& finished = {});

    // The first failure since the file was opened: it could not be created (CannotCreate), or the
    // disk filled (DiskFull) or another write failed (WriteFailed), after which nothing more is written.
    // ok() while all is well. The record thread looks at it after each picture.
    const StorageResult& failure() const { return failure_; }
    // The path of the open file; empty when none is open.
    const std::string& path() const { return path_; }

    int width = 0;
    int height = 0;
    int frameRate = 0;
    int timeScale = 0;
    uint32_t trackId = 0; // 0 while no track exists
    uint8_t sps[1024] = {};
    uint8_t pps[4096] = {};
    int spsLength = 0;
    int ppsLength = 0;
    FormatContextPtr fileHandle; // null when no file is open
    x264_param_t params = {};
    x264_picture_t pictureIn = {};
    x264_picture_t pictureOut = {};
    X264EncoderPtr x264Handle;
    int pictureCount = 0; // keeps counting across recordings; only feeds i_pts
    int lastFrameSize = 0;
    x264_nal_t* nals = nullptr; // owned by x264
    int nalCount = 0;

  private:
    AVFormatContext* Open(UniqueFd fd, const std::string& path, RecordSize size);
    bool SetUpX264(bool timed);
    bool OpenEncoder();
    void NoteWriteFailure();
    void EncodeInput(ColorRange range, AVRational sampleAspect);
    // Stores what x264 just gave back (nals, nalCount, lastFrameSize, pictureOut).
    void WriteEncoded();
    bool CreateTrack();
    bool WriteSample(const NalUnit& unit, bool sync);
    // Stores a sample: at its place in the fixed rate (Standard), or held back until the next one (timed).
    bool StoreSample(PacketPtr packet, bool sync);
    bool WritePacket(AVPacket& packet);

    std::string path_;
    UniqueFd fileFd_; // locked while open, so a recovery in another process leaves the file alone
    FdIo io_;
    StorageResult failure_;
    FileSyncer syncer_;
    bool pictureAllocated_ = false;
    bool firstPictureSinceOpen_ = true;
    int64_t sampleCount_ = 0; // samples in this file; each sample's time is sampleCount_ * 4500
    TrackKind kind_ = TrackKind::Standard;
    // Timed tracks: the time of the picture being stored, where the stored samples end, and the last key
    // picture and fragment (90 kHz ticks since the first picture).
    int64_t currentTicks_ = 0;
    int64_t endTicks_ = 0;
    int64_t lastKeyTicks_ = -1;
    int64_t lastFlushTicks_ = 0;
    int64_t playFromUs_ = -1;
    // The samples of a timed track, held back until their times are known; they go to WritePacket.
    CameraSizeTrack track_{[this](AVPacket& packet) { return WritePacket(packet); }};
};
