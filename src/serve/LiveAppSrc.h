#pragma once

#include <gst/gst.h>

#include <chrono>

// Readies an appsrc for pictures pushed as they come from the camera: a bounded queue that drops its oldest
// when the network side falls behind, and each picture timed by the pipeline's running time as it leaves.
// A buffer pushed with the picture's own time (LiveAppSrcTime) leaves at that time mapped onto the running
// time, so its clients get the camera's cadence rather than the moments the pictures were pushed; one
// without leaves at the running time then. Either way the times strictly increase and never come before
// the pipeline's start.
//
// Not appsrc's own do-timestamp, which times a picture when it is pushed: one pushed in the moment between
// the pipeline handing out its clock and giving the appsrc its base time would carry the clock's absolute
// time, hours ahead, and every synchronising sink behind it would wait that long.
void MakeLiveAppSrc(GstElement* appsrc, guint queuedPictures);

// Marks buffer, before it is pushed, with the picture's time (steady_clock, the clock of the picture pipeline).
void SetLiveAppSrcTime(GstBuffer* buffer, std::chrono::steady_clock::time_point time);
