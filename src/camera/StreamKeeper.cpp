#include "camera/StreamKeeper.h"

#include "platform/DebugPrint.h"

#include <algorithm>

namespace {
// How often the watch looks at the stream.
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
} // namespace

StreamKeeper::StreamKeeper(CVideoClient& client, Listener listener, Timing timing)
    : client_(client), listener_(std::move(listener)), timing_(std::move(timing))
{
    if (timing_.pauses.empty())
        timing_.pauses.push_back(std::chrono::milliseconds(1000));
}

StreamKeeper::~StreamKeeper()
{
    EndThread();
}

void StreamKeeper::Start()
{
    if (thread_.joinable()) {
        if (!done_)
            return;
        thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    done_ = false;
    client_.cancelStart = false;
    thread_ = std::thread(&StreamKeeper::Run, this);
}

void StreamKeeper::Collect()
{
    if (thread_.joinable())
        thread_.join();
}

void StreamKeeper::Stop()
{
    EndThread();
    client_.Stop();
}

void StreamKeeper::EndThread()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Raised after stopping_, so a Start that lowers it again sees stopping_ first (see Run).
    client_.cancelStart = true;
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void StreamKeeper::Run()
{
    const int result = client_.Start();
    if (Stopping()) {
        done_ = true;
        return;
    }
    Emit(Event(result == 1 ? Event::Kind::Started : Event::Kind::StartFailed));
    if (!timing_.watch) {
        done_ = true;
        return;
    }
    // The pauses grow while tries bring no picture, and start again from the first once one came.
    int tries = 0;
    bool sawPicture = false;
    while (result == 1 && WatchUntilLost(sawPicture)) {
        if (sawPicture)
            tries = 0;
        if (!RestartWithPauses(tries))
            break;
    }
    done_ = true;
}

bool StreamKeeper::WatchUntilLost(bool& sawPicture)
{
    sawPicture = false;
    // Pictures that arrive but cannot be shown (too large, unreadable, of a kind not shown), and bytes that
    // hold no picture, still say the camera is there: dialling it again would bring the same.
    const auto signsOfLife = [this] {
        return client_.pipeline.picturesArrived() + client_.pipeline.bytesArrived.load(std::memory_order_relaxed);
    };
    uint64_t pictures = signsOfLife();
    auto lastPicture = std::chrono::steady_clock::now();
    for (;;) {
        if (!Pause(kWatchPeriod))
            return false;
        const uint64_t now = signsOfLife();
        if (now != pictures) {
            pictures = now;
            sawPicture = true;
            lastPicture = std::chrono::steady_clock::now();
        }
        const bool hungUp = client_.peerClosed;
        if (hungUp || std::chrono::steady_clock::now() - lastPicture >= timing_.silence) {
            DebugPrint("Stream lost (%s); starting it again", hungUp ? "the camera hung up" : "no picture");
            client_.StopStream();
            Event lost(Event::Kind::Lost);
            lost.hungUp = hungUp;
            Emit(std::move(lost));
            return true;
        }
    }
}

bool StreamKeeper::RestartWithPauses(int& tries)
{
    for (;;) {
        const int attempt = ++tries;
        const size_t step = std::min(static_cast<size_t>(attempt - 1), timing_.pauses.size() - 1);
        Event waiting(Event::Kind::Waiting);
        waiting.attempt = attempt;
        waiting.pause = timing_.pauses[step];
        Emit(std::move(waiting));
        if (!Pause(timing_.pauses[step]))
            return false;
        client_.cancelStart = false;
        // A Stop that raised cancelStart before it was lowered here has set stopping_ already.
        if (Stopping())
            return false;
        const int result = client_.Start();
        if (Stopping())
            return false;
        Event tried(result == 1 ? Event::Kind::Restarted : Event::Kind::TryFailed);
        tried.attempt = attempt;
        Emit(std::move(tried));
        if (result == 1)
            return true;
    }
}

bool StreamKeeper::Stopping()
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool StreamKeeper::Pause(std::chrono::milliseconds pause)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, pause, [this] { return stopping_; });
}

void StreamKeeper::Emit(Event event) const
{
    event.family = client_.family;
    event.cameraAddress = client_.cameraAddress;
    if (listener_)
        listener_(event);
}
