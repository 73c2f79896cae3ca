#pragma once

#include "video/Picture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct PipeWireSourceSettings {
    // node.name: one word, as programs list it ("vindrel-family-8-camera").
    std::string nodeName;
    // node.description: what a person picks ("Vindrel: the family 8 camera at 192.168.29.1").
    std::string description;
    // The first pictures' size; a picture of another size renegotiates.
    int width = 640;
    int height = 480;
    // The nominal rate announced; pictures go out as they arrive.
    int rate = 25;
    // The first pictures' range; a picture of another range renegotiates.
    ColorRange range = ColorRange::Limited;
};

// The camera as a PipeWire video source with the camera role, for browsers, OBS and video calls: I420
// pictures (as the pipeline makes them, so nothing is converted) at the camera's size, each sent when it is
// pushed. The stream drives its own graph, so a picture goes out on arrival rather than on an audio clock.
//
// Threads: Start and Stop on the owner's thread; Push from any thread. PipeWire's calls run on its own
// loop thread, which also calls the demand listener (it must not block) when a consumer starts or stops
// reading, so that the owner decodes only while someone reads.
class PipeWireSource {
  public:
    using DemandListener = std::function<void(bool consumed)>;
    explicit PipeWireSource(DemandListener listener = {});
    ~PipeWireSource();
    PipeWireSource(const PipeWireSource&) = delete;
    PipeWireSource& operator=(const PipeWireSource&) = delete;

    // Connects to the user's PipeWire and publishes the node; false with error set when it cannot.
    bool Start(const PipeWireSourceSettings& settings, std::string& error);
    // Takes the node away; safe to call again.
    void Stop();
    // Sends picture at once to whoever reads; one of another size or range renegotiates first and goes with the
    // next.
    void Push(PicturePtr picture);

    // PipeWire's id of the node, 0 before it is known.
    uint32_t nodeId() const { return nodeId_.load(); }
    bool consumed() const { return consumed_.load(); }
    uint64_t picturesSent() const { return picturesSent_.load(); }

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    DemandListener listener_;
    std::atomic<uint32_t> nodeId_{0};
    std::atomic<bool> consumed_{false};
    std::atomic<uint64_t> picturesSent_{0};

    friend struct Impl;
};
