#pragma once

#include <cstdint>

// The id that marks "no such thread" in the clients' thread-id fields.
inline constexpr uint32_t kNoThread = 1444;
