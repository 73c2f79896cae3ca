#pragma once

#include "video/FfmpegHandles.h"
#include "video/Orientation.h"
#include "video/Picture.h"

#include <cstdint>
#include <memory>
#include <vector>

class RecordQueue;

// The delivery stage of the FramePipeline: the working picture turned and mirrored, then zoomed, as the
// user sees it; the copy handed on; and the copies for a recording's RecordQueue. Holds the pictures these
// are made in. Used on one thread at a time (the receive thread).
class FrameDelivery {
  public:
    // The picture turned and mirrored (oriented), and that zoomed (shown); each is the picture before it
    // when there is nothing to do. shown is null when a buffer could not be had.
    struct View {
        const AVFrame* oriented = nullptr;
        const AVFrame* shown = nullptr;
    };
    View Present(const AVFrame& work, Orientation turn, float zoom, uint32_t zoomCentre);
    // A copy of frame that the receive thread can hand on and forget; null when its memory cannot be had.
    static std::shared_ptr<Picture> ToPicture(const AVFrame& frame);
    // A recordWidth x recordHeight copy of picture into queue, scaled in scratch (that size); turned: the
    // picture's sides were swapped by its orientation.
    static void QueueRecordCopy(const AVFrame& picture, bool turned, AVFrame& scratch, RecordQueue* queue);
    // A copy of picture at its own size, timed timeUs, into queue.
    static void QueueCameraSizeCopy(const AVFrame& picture, int64_t timeUs, RecordQueue* queue);
    // Drops the zoomed picture (the pictures to come are of another size).
    void DropZoom() { zoomFrame_.reset(); }
    // Frees every picture.
    void Release();

  private:
    // The zoomed picture (in zoomFrame_), or source itself when there is no zoom; null when no buffer could be had.
    const AVFrame* ApplyZoom(const AVFrame& source, float zoomFactor, uint32_t centre);

    // Target of the zoom.
    FramePtr zoomFrame_;
    std::vector<uint8_t> zoomScratch_;
    // Target of the orientation.
    FramePtr orientFrame_;
    std::vector<uint8_t> orientScratch_;
};
