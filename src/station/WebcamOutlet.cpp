/*
 * Sends each pushed picture to a PipeWire source and, when one is open, to a v4l2loopback device,
 * keeping the last picture. A repeat thread wakes every 100 ms; when nothing went out for that
 * long and the away callback says so, it sends a banded copy of that picture. One mutex guards the
 * source, the device and the pictures, and callbacks run with it released. A failed loopback write
 * closes the device and is reported through problem and demandChanged, while the PipeWire source
 * goes on.
 */
#include "station/WebcamOutlet.h"

#include "serve/ReconnectBand.h"

namespace {
// How often the last picture goes out again while the camera is away.
constexpr auto kRepeat = std::chrono::milliseconds(100);
} // namespace

WebcamOutlet::WebcamOutlet(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

WebcamOutlet::~WebcamOutlet() {
    Stop();
}

bool WebcamOutlet::OpenLoopback(const std::string& path, std::string& error) {
    V4l2Loopback device;
    // The device is opened outside the lock and moved in only on success, so a failed open leaves
    // any earlier device in place.
    if (!device.Open(path, error))
        return false;
    {
        const std::lock_guard lock(mutex_);
        loopback_ = std::move(device);
    }
    loopbackOpen_ = true;
    if (callbacks_.demandChanged)
        callbacks_.demandChanged();
    return true;
}

bool WebcamOutlet::Start(const PipeWireSourceSettings& settings, std::string& error) {
    // PipeWire's thread reports whether a consumer reads; the callback itself takes no lock and
    // only sets the atomic.
    auto source = std::make_shared<PipeWireSource>([this](bool consumed) {
        consumed_ = consumed;
        if (callbacks_.demandChanged)
            callbacks_.demandChanged();
    });
    if (!source->Start(settings, error))
        return false;
    {
        const std::lock_guard lock(mutex_);
        source_ = std::move(source);
    }
    // The repeat thread starts only when it is not already running; after Stop has joined it, a
    // new Start starts it again.
    if (!repeater_.joinable())
        repeater_ = std::jthread([this](std::stop_token stop) { RepeatWhileAway(stop); });
    if (callbacks_.demandChanged)
        callbacks_.demandChanged();
    return true;
}

void WebcamOutlet::Stop() {
    // The repeat thread is joined first, so it cannot send while the source and device are taken
    // away.
    if (repeater_.joinable()) {
        repeater_.request_stop();
        wake_.notify_all();
        repeater_.join();
    }
    std::shared_ptr<PipeWireSource> source;
    {
        const std::lock_guard lock(mutex_);
        source = std::move(source_);
        loopback_ = V4l2Loopback();
        last_ = nullptr;
        banded_ = nullptr;
    }
    loopbackOpen_ = false;
    consumed_ = false;
    // The source is taken out under the lock and stopped after the lock is released.
    if (source)
        source->Stop();
}

void WebcamOutlet::Push(PicturePtr picture) {
    if (!picture)
        return;
    std::string error;
    {
        const std::lock_guard lock(mutex_);
        last_ = std::move(picture);
        // A new picture drops the banded copy, so the next repeat bands this one.
        banded_ = nullptr;
        error = Send(last_);
    }
    Failed(error);
}

// Called with mutex_ held; returns what failed of the loopback device, which is closed then.
std::string WebcamOutlet::Send(const PicturePtr& picture) {
    // Marks the send time, so the repeat thread stays quiet while pictures come within 100 ms of
    // each other.
    lastSent_ = std::chrono::steady_clock::now();
    if (source_)
        source_->Push(picture);
    std::string error;
    // With no open device, or after a good write, nothing failed and the empty string is returned.
    if (!loopback_.open() || loopback_.Write(*picture, error))
        return {};
    loopback_ = V4l2Loopback();
    loopbackOpen_ = false;
    return error;
}

// Without the lock held: what the owner does with it may read this outlet.
void WebcamOutlet::Failed(const std::string& error) {
    if (error.empty())
        return;
    if (callbacks_.problem)
        callbacks_.problem(error);
    if (callbacks_.demandChanged)
        callbacks_.demandChanged();
}

void WebcamOutlet::RepeatWhileAway(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The predicate never holds, so this returns on timeout, on a notify or on a stop request.
        wake_.wait_for(lock, stop, kRepeat, [] { return false; });
        if (stop.stop_requested() || !last_ || std::chrono::steady_clock::now() - lastSent_ < kRepeat)
            continue;
        // The away callback runs unlocked, so that it can read this outlet without deadlock.
        lock.unlock();
        const bool away = callbacks_.away && callbacks_.away();
        lock.lock();
        // last_ is checked again after the lock is taken back.
        if (!away || !last_)
            continue;
        if (!banded_)
            banded_ = WithReconnectBand(*last_);
        // When no banded copy can be made, nothing is repeated and the next wake tries again.
        if (!banded_)
            continue;
        const std::string error = Send(banded_);
        lock.unlock();
        Failed(error);
        lock.lock();
    }
}

bool WebcamOutlet::offered() const {
    const std::lock_guard lock(mutex_);
    return source_ != nullptr;
}

uint32_t WebcamOutlet::node() const {
    const std::lock_guard lock(mutex_);
    return source_ ? source_->nodeId() : 0;
}

bool WebcamOutlet::needsPixels() const {
    // Read from the two atomics alone, without the lock.
    return loopbackOpen_.load() || consumed_.load();
}
