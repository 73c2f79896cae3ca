#include "serve/LiveAppSrc.h"

namespace {

// A live source's buffers leave only while it plays, when its clock and base time are both set.
GstPadProbeReturn StampRunningTime(GstPad*, GstPadProbeInfo* info, gpointer appsrc)
{
    auto* source = static_cast<GstElement*>(appsrc);
    if (GstClock* clock = gst_element_get_clock(source)) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(source);
        gst_object_unref(clock);
        GstBuffer* buffer = gst_buffer_make_writable(gst_pad_probe_info_get_buffer(info));
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = now > base ? now - base : 0;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void MakeLiveAppSrc(GstElement* appsrc, guint queuedPictures)
{
    g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "max-buffers",
                 static_cast<guint64>(queuedPictures), "leaky-type", 2 /* downstream: the oldest go */, "block", FALSE,
                 nullptr);
    GstPad* pad = gst_element_get_static_pad(appsrc, "src");
    // The pad is the appsrc's own, so the appsrc outlives its probe.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &StampRunningTime, appsrc, nullptr);
    gst_object_unref(pad);
}
