// A picture pushed while its pipeline is starting is timed by the running time it leaves at, never by a
// clock the appsrc holds before its base time is set (which left RTSP clients waiting hours for it).
#include "serve/LiveAppSrc.h"

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

TEST(LiveAppSrcTest, APicturePushedAsThePipelineStartsIsTimedByItsRunningTime)
{
    gst_init(nullptr, nullptr);
    GstElement* pipeline =
        gst_parse_launch("appsrc name=src ! fakesink name=sink sync=true signal-handoffs=true", nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    MakeLiveAppSrc(source, 8);

    struct Seen {
        std::atomic<int> pictures{0};
        std::atomic<GstClockTime> firstPts{GST_CLOCK_TIME_NONE};
    } seen;
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                         auto& s = *static_cast<Seen*>(data);
                         if (s.pictures++ == 0)
                             s.firstPts = GST_BUFFER_PTS(buffer);
                     }),
                     &seen);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    // What the pipeline does on its way to playing: the clock first, the base time a moment later.
    GstClock* clock = gst_system_clock_obtain();
    gst_element_set_clock(source, clock);
    gst_object_unref(clock);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_allocate(nullptr, 100, nullptr)),
              GST_FLOW_OK);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_allocate(nullptr, 100, nullptr));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.pictures < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(seen.pictures, 2) << "the sink is still waiting for a picture timed hours ahead";
    EXPECT_LT(seen.firstPts.load(), GST_SECOND);

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(source);
    gst_object_unref(pipeline);
}

// Pictures pushed with their times on the camera's cadence leave that far apart, whenever they were pushed
// (here all at once), in order, and one timed before the pipeline started leaves at its start rather than
// before it. Would catch pictures stamped as they leave (the link's jitter, or a burst squeezed to nothing).
TEST(LiveAppSrcTest, PicturesKeepTheirCadenceOnTheRunningTime)
{
    gst_init(nullptr, nullptr);
    GstElement* pipeline =
        gst_parse_launch("appsrc name=src ! fakesink name=sink sync=true signal-handoffs=true", nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    MakeLiveAppSrc(source, 8);

    struct Seen {
        std::mutex mutex;
        std::vector<GstClockTime> pts; // guarded by mutex
    } seen;
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                         auto& s = *static_cast<Seen*>(data);
                         const std::lock_guard lock(s.mutex);
                         s.pts.push_back(GST_BUFFER_PTS(buffer));
                     }),
                     &seen);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    const auto now = std::chrono::steady_clock::now();
    // One taken long before the start, then three 40 ms apart from now.
    const std::chrono::steady_clock::time_point times[] = {
        now - std::chrono::hours(1), now, now + std::chrono::milliseconds(40), now + std::chrono::milliseconds(80)};
    for (const auto time : times) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 100, nullptr);
        SetLiveAppSrcTime(buffer, time);
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), buffer), GST_FLOW_OK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            const std::lock_guard lock(seen.mutex);
            if (seen.pts.size() == 4 || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    {
        const std::lock_guard lock(seen.mutex);
        ASSERT_EQ(seen.pts.size(), 4u);
        EXPECT_LT(seen.pts[0], seen.pts[1]);
        EXPECT_NEAR(static_cast<double>(seen.pts[2] - seen.pts[1]), 40e6, 1e6);
        EXPECT_NEAR(static_cast<double>(seen.pts[3] - seen.pts[2]), 40e6, 1e6);
    }
    gst_object_unref(sink);
    gst_object_unref(source);
    gst_object_unref(pipeline);
}
