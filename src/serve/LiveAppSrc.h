#pragma once

#include <gst/gst.h>

// Readies an appsrc for pictures pushed as they come from the camera: a bounded queue that drops its oldest
// when the network side falls behind, and each picture timed by the pipeline's running time as it leaves.
//
// Not appsrc's own do-timestamp, which times a picture when it is pushed: one pushed in the moment between
// the pipeline handing out its clock and giving the appsrc its base time would carry the clock's absolute
// time, hours ahead, and every synchronising sink behind it would wait that long.
void MakeLiveAppSrc(GstElement* appsrc, guint queuedPictures);
