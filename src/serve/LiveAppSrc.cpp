#include "serve/LiveAppSrc.h"

#include <time.h>

namespace {

struct Stamper {
    GstElement* appsrc;                      // the probe's pad is the appsrc's own, so it outlives the probe
    GstClockTime last = GST_CLOCK_TIME_NONE; // streaming thread only
};

GstClockTime MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return GST_TIMESPEC_TO_TIME(now);
}

// A live source's buffers leave only while it plays, when its clock and base time are both set.
GstPadProbeReturn StampRunningTime(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& stamper = *static_cast<Stamper*>(data);
    GstClock* clock = gst_element_get_clock(stamper.appsrc);
    if (clock == nullptr)
        return GST_PAD_PROBE_OK;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(stamper.appsrc);
    GstBuffer* buffer = gst_buffer_make_writable(gst_pad_probe_info_get_buffer(info));
    GstClockTimeDiff running = GST_CLOCK_DIFF(base, now);
    if (const GstClockTime picture = GST_BUFFER_PTS(buffer); GST_CLOCK_TIME_IS_VALID(picture)) {
        // The picture's monotonic time, put on the pipeline's clock by where both stand now.
        running += GST_CLOCK_DIFF(MonotonicNow(), picture);
    }
    GstClockTime stamp = running > 0 ? static_cast<GstClockTime>(running) : 0;
    if (GST_CLOCK_TIME_IS_VALID(stamper.last) && stamp <= stamper.last)
        stamp = stamper.last + 1;
    stamper.last = stamp;
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = stamp;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

} // namespace

void MakeLiveAppSrc(GstElement* appsrc, guint queuedPictures)
{
    g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "max-buffers",
                 static_cast<guint64>(queuedPictures), "leaky-type", 2 /* downstream: the oldest go */, "block", FALSE,
                 nullptr);
    GstPad* pad = gst_element_get_static_pad(appsrc, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &StampRunningTime, new Stamper{appsrc},
                      [](gpointer data) { delete static_cast<Stamper*>(data); });
    gst_object_unref(pad);
}

void SetLiveAppSrcTime(GstBuffer* buffer, std::chrono::steady_clock::time_point time)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    GST_BUFFER_PTS(buffer) = ns > 0 ? static_cast<GstClockTime>(ns) : GST_CLOCK_TIME_NONE;
}
