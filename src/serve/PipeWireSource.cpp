/*
 * Publishes pictures as a PipeWire video source node that drives its own graph. Start builds the
 * thread loop, context, core connection and stream, then connects the stream with one I420 format.
 * Impl owns all of these and tears them down under the loop lock. Push keeps the newest picture
 * under a mutex and then either renegotiates the format or triggers a cycle, in which OnProcess
 * copies that picture into a dequeued buffer on the data thread. OnState reports the node id and
 * whether a consumer streams, and OnParamChanged answers a negotiated format with buffer and
 * header-meta params.
 */
#include "serve/PipeWireSource.h"

#include "platform/Translate.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace {

// Each deleter lets a unique_ptr release its PipeWire object through the matching destroy or
// disconnect call.
struct ThreadLoopStop {
    void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDestroy {
    void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDisconnect {
    void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDestroy {
    void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

// Holds PipeWire's library for as long as a source lives.
struct PipeWireLibrary {
    PipeWireLibrary() { pw_init(nullptr, nullptr); }
    ~PipeWireLibrary() { pw_deinit(); }
    PipeWireLibrary(const PipeWireLibrary&) = delete;
    PipeWireLibrary& operator=(const PipeWireLibrary&) = delete;
};

// The thread loop's lock for one scope.
class LoopLock {
  public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pw_thread_loop* loop_;
};

// The pictures' size and colours: BT.601 in the range the camera's pictures have, so that a reader does not
// take them for BT.709 or the wrong range. BT.601's transfer curve is BT.709's, which is the name SPA has.
const spa_pod* FormatParam(spa_pod_builder& builder, int width, int height, int rate, ColorRange range)
{
    const spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const spa_fraction nominal = SPA_FRACTION(static_cast<uint32_t>(rate), 1);
    // Full gives 0..255 and Limited gives 16..235. Each key carries one fixed value, with no
    // choice offered to the consumer.
    const uint32_t levels = range == ColorRange::Full ? SPA_VIDEO_COLOR_RANGE_0_255 : SPA_VIDEO_COLOR_RANGE_16_235;
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_I420), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&nominal), SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(levels),
        SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601), SPA_FORMAT_VIDEO_transferFunction,
        SPA_POD_Id(SPA_VIDEO_TRANSFER_BT709), SPA_FORMAT_VIDEO_colorPrimaries,
        SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_SMPTE170M)));
}

} // namespace

struct PipeWireSource::Impl {
    PipeWireSource& owner;
    // Declared before every PipeWire handle, so pw_init runs before any of them is made and
    // pw_deinit runs after all of them are gone.
    PipeWireLibrary library;
    std::unique_ptr<pw_thread_loop, ThreadLoopStop> loop;
    std::unique_ptr<pw_context, ContextDestroy> context;
    std::unique_ptr<pw_core, CoreDisconnect> core;
    std::unique_ptr<pw_stream, StreamDestroy> stream;
    // Added only right after the stream is made, which is why the destructor removes it only when
    // a stream exists.
    spa_hook listener{};
    // Announced as rate/1 in the format, so 30 becomes 30/1. Start raises anything below 1 to 1.
    int rate = 25;
    // The range the format offers; with the loop locked.
    ColorRange range = ColorRange::Limited;
    // Set on the loop thread: the size negotiated and the frame size the buffers were made for; read on the
    // data thread, where pictures are copied out as soon as they are pushed.
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::mutex mutex;
    // Replaced by each Push; OnProcess copies it out under mutex and reads the pixels after
    // letting go of the lock.
    PicturePtr latest; // guarded by mutex
    uint64_t latestAt = 0; // guarded by mutex: arrival in ns of CLOCK_MONOTONIC

    explicit Impl(PipeWireSource& source) : owner(source) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // The stream and the connection go with the loop locked; the loop's thread ends before the context it
    // runs on goes.
    ~Impl()
    {
        // A null loop means Start failed before making one, and then no other handle was made
        // either.
        if (!loop)
            return;
        {
            const LoopLock lock(loop.get());
            if (stream)
                spa_hook_remove(&listener);
            stream.reset();
            core.reset();
        }
        pw_thread_loop_stop(loop.get());
        context.reset();
    }

    static void OnState(void* data, pw_stream_state, pw_stream_state state, const char*)
    {
        auto& self = *static_cast<Impl*>(data);
        // The id is invalid until the node is bound; those calls leave nodeId_ at its last known
        // value.
        if (const uint32_t id = pw_stream_get_node_id(self.stream.get()); id != SPA_ID_INVALID)
            self.owner.nodeId_ = id;
        // Only STREAMING counts as consumed. exchange means the listener hears each change once,
        // not every state callback.
        const bool consumed = state == PW_STREAM_STATE_STREAMING;
        if (self.owner.consumed_.exchange(consumed) != consumed && self.owner.listener_)
            self.owner.listener_(consumed);
    }

    static void OnParamChanged(void* data, uint32_t id, const spa_pod* param)
    {
        auto& self = *static_cast<Impl*>(data);
        // A cleared format (null) or any other param is ignored, so width and height keep their
        // last values.
        if (param == nullptr || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        self.width = static_cast<int>(info.size.width);
        self.height = static_cast<int>(info.size.height);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // Asks for 4 buffers (accepting 2 to 8), each one block the size of a whole picture with
        // the luma width as stride, in memory the process can map. It also asks for a header meta
        // to carry each picture's time.
        const int bytes = static_cast<int>(Picture::Bytes(self.width.load(), self.height.load()));
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(bytes), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(self.width.load()), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self.stream.get(), params, 2);
    }

    static void OnProcess(void* data)
    {
        auto& self = *static_cast<Impl*>(data);
        PicturePtr picture;
        uint64_t at = 0;
        {
            const std::lock_guard lock(self.mutex);
            picture = self.latest;
            at = self.latestAt;
        }
        // No free buffer means the consumer still holds all of them, and this cycle sends nothing.
        pw_buffer* out = pw_stream_dequeue_buffer(self.stream.get());
        if (out == nullptr)
            return;
        spa_data& block = out->buffer->datas[0];
        // With no picture yet, a size that differs from the negotiated one (for example while a
        // renegotiation is pending), or a block too small, an empty chunk goes out.
        if (picture && block.data != nullptr && picture->width == self.width && picture->height == self.height &&
            block.maxsize >= picture->pixels.size()) {
            std::memcpy(block.data, picture->pixels.data(), picture->pixels.size());
            block.chunk->offset = 0;
            block.chunk->size = static_cast<uint32_t>(picture->pixels.size());
            block.chunk->stride = picture->width;
            // Counts only pictures actually copied, so after an empty chunk the header's seq
            // repeats the previous number.
            self.owner.picturesSent_.fetch_add(1);
        } else {
            block.chunk->size = 0;
        }
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(out->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            // The nanosecond time Push chose: the camera's time or the arrival time.
            header->pts = static_cast<int64_t>(at);
            header->flags = 0;
            header->seq = self.owner.picturesSent_.load();
            header->dts_offset = 0;
        }
        pw_stream_queue_buffer(self.stream.get(), out);
    }

    // With the loop locked: offers the new size and range.
    void Renegotiate(int newWidth, int newHeight, ColorRange newRange)
    {
        // Kept so Push can compare the next picture's range. width and height change only when
        // OnParamChanged receives the new format.
        range = newRange;
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1] = {FormatParam(builder, newWidth, newHeight, rate, range)};
        pw_stream_update_params(stream.get(), params, 1);
    }
};

namespace {
// Built once with only these three callbacks set; every other event stays null.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireSource::Impl::OnState;
    events.param_changed = &PipeWireSource::Impl::OnParamChanged;
    events.process = &PipeWireSource::Impl::OnProcess;
    return events;
}();

uint64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
} // namespace

PipeWireSource::PipeWireSource(DemandListener listener) : listener_(std::move(listener)) {}

PipeWireSource::~PipeWireSource()
{
    Stop();
}

bool PipeWireSource::Start(const PipeWireSourceSettings& settings, std::string& error)
{
    // A running node is torn down first, so calling Start again restarts it.
    Stop();
    auto impl = std::make_unique<Impl>(*this);
    impl->rate = std::max(1, settings.rate);
    impl->loop.reset(pw_thread_loop_new("vindrel-webcam", nullptr));
    if (!impl->loop) {
        error = Tr("PipeWire's loop could not be made");
        return false;
    }
    impl->context.reset(pw_context_new(pw_thread_loop_get_loop(impl->loop.get()), nullptr, 0));
    // The loop thread runs from here on, so every later PipeWire call in Start is made with the
    // loop lock held.
    if (!impl->context || pw_thread_loop_start(impl->loop.get()) != 0) {
        error = Tr("PipeWire could not be set up");
        return false;
    }
    // Declared after impl, so on a failure return the lock is released before impl's destructor
    // takes it again.
    const LoopLock lock(impl->loop.get());
    impl->core.reset(pw_context_connect(impl->context.get(), nullptr, 0));
    if (!impl->core) {
        error = Tr("PipeWire is not running for this user (is the pipewire service started?)");
        return false;
    }
    // The Video/Source class with the Camera role is what lets programs list this node as a
    // camera.
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS,
        "Video/Source", PW_KEY_NODE_NAME, settings.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        settings.description.c_str(), PW_KEY_NODE_NICK, settings.description.c_str(), nullptr);
    impl->stream.reset(pw_stream_new(impl->core.get(), settings.nodeName.c_str(), properties));
    if (!impl->stream) {
        error = Tr("the PipeWire source could not be made");
        return false;
    }
    // impl's address is the callback data. It stays valid after the move into impl_ because only
    // the unique_ptr moves, not the Impl.
    pw_stream_add_listener(impl->stream.get(), &impl->listener, &kStreamEvents, impl.get());
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    impl->range = settings.range;
    const spa_pod* params[1] = {FormatParam(builder, settings.width, settings.height, impl->rate, impl->range)};
    const int connected = pw_stream_connect(
        impl->stream.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY,
        // Processed on the data thread when triggered, so that a pushed picture goes out in that cycle, not
        // in the next one (a picture period later).
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (connected < 0) {
        error = Fill(Tr("the PipeWire source could not be published: %1"), {spa_strerror(connected)});
        return false;
    }
    // Stored only on success, so after any failure impl_ stays null and Push and Stop do nothing.
    impl_ = std::move(impl);
    return true;
}

void PipeWireSource::Stop()
{
    if (!impl_)
        return;
    // Destroying Impl takes the node away without a final state callback, so consumed_ is reset
    // here and the listener hears false only if it was true.
    impl_.reset();
    nodeId_ = 0;
    if (consumed_.exchange(false) && listener_)
        listener_(false);
}

void PipeWireSource::Push(PicturePtr picture)
{
    // Does nothing before Start, after a failed Start, or for a null picture.
    if (!impl_ || !picture)
        return;
    const int width = picture->width;
    const int height = picture->height;
    const ColorRange range = picture->range;
    // The picture's own time, on the camera's cadence, so the webcam's pace is the camera's, not the link's.
    const uint64_t at = picture->timeUs > 0 ? static_cast<uint64_t>(picture->timeUs) * 1000u : MonotonicNs();
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->latest = std::move(picture);
        impl_->latestAt = at;
    }
    const LoopLock lock(impl_->loop.get());
    // A range change always renegotiates without triggering, so the picture sent is the one pushed
    // afterwards. A size change renegotiates only once a format is known (width not 0). Before
    // that, the cycle runs and OnProcess sends an empty chunk for a picture that does not match.
    if (range != impl_->range)
        impl_->Renegotiate(width, height, range);
    else if (impl_->width != 0 && (width != impl_->width || height != impl_->height))
        impl_->Renegotiate(width, height, range);
    else
        pw_stream_trigger_process(impl_->stream.get());
}
