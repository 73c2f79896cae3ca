#pragma once

// What one connection may hold of the server before it watches, the same for HTTP and RTSP.

// How long a connection has to send a whole request (and, between requests, the next one).
inline constexpr unsigned kRequestSeconds = 5;
// Connections waiting to listen: enough that a burst of players is let in at once.
inline constexpr int kListenBacklog = 128;
// How long a refused request's connection is read, and how much of it, before it is closed, so that the
// client sees the answer rather than a reset.
inline constexpr unsigned kRefusedDrainMs = 1000;
inline constexpr size_t kRefusedDrainBytes = 1 << 20;
