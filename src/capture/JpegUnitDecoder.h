#pragma once

#include "video/CameraUnitQueue.h"
#include "video/FrameDecoder.h"
#include "video/RecordQueue.h"
#include "video/WorkFrames.h"

// Decodes the JPEGs a recording kept as the camera sent them into I420 pictures for the encoder, each timed
// by its arrival (pts, microseconds), with the pipeline's decoders (libjpeg-turbo, then FFmpeg's). Record
// thread only.
class JpegUnitDecoder {
  public:
    JpegUnitDecoder();
    // Null when no decoder can make a picture of it.
    RecordFramePtr Decode(const AccessUnit& unit);

  private:
    WorkFrames work_{[] {}};
    bool decoded_ = false;
    FrameDecoder decoder_{work_, [this] { decoded_ = true; }, [](PictureRefusal) {}};
};
