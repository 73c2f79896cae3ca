/*
 * Sends FFmpeg's warnings and errors to DebugPrint while debugging is on, one line each with
 * FFmpeg's own prefix. The callback is installed once per process.
 */
#include "video/FfmpegLog.h"

#include "platform/DebugPrint.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>

namespace {

void FfmpegLog(void* context, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING || !DebugEnabled())
        return;
    char line[1024];
    int prefix = 1;
    va_list copy;
    // The copy is what formatting consumes, so args stays untouched.
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    // DebugPrint ends the line itself.
    line[std::strcspn(line, "\n")] = '\0';
    if (line[0] != '\0')
        DebugPrint("ffmpeg: %s", line);
}

} // namespace

void RouteFfmpegLog()
{
    // A function-local static's initialiser runs once, even when several threads call at the same
    // time.
    static const bool routed = [] {
        av_log_set_callback(FfmpegLog);
        return true;
    }();
    (void)routed;
}
