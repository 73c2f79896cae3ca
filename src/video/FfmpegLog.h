#pragma once

// FFmpeg's own log lines ("[mov,mp4,...] Packet corrupt", "Invalid NAL unit size") go to DebugPrint,
// warnings and errors only, instead of straight to standard error beside the sentence the user is meant to
// read: what failed is said by our own messages. Takes effect once per process; every place that hands
// FFmpeg work calls it first.
void RouteFfmpegLog();
