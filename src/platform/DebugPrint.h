#pragma once

// Whether diagnostic lines are wanted: VINDREL_DEBUG set to anything but "" or "0" when first asked (the
// program's --verbose sets it before anything prints). Fixed from then on.
bool DebugEnabled();

// One diagnostic message to standard error, cut at 4095 characters, as a line of its own; nothing when
// DebugEnabled() is false.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
