#include "video/H264ChunkSplitter.h"
#include "video/FfmpegHandles.h"
#include "FuzzInput.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>

// Family 5: any byte stream, in any chunking, goes through the read buffer and the parser as the receive
// thread feeds them, without a crash or a hang, and every unit reported is readable to its last byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    ParserPtr parser(av_parser_init(AV_CODEC_ID_H264));
    CodecContextPtr context(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
    FUZZ_CHECK(parser && context);
    unsigned sum = 0;
    H264ReadBuffer reads(8192);
    for (Piece& piece : SplitAtTag(data, size)) {
        for (int at = 0; at < piece.size;) {
            const int take = std::min(piece.size - at, reads.ReadRoom());
            std::memcpy(reads.ReadTarget(), piece.bytes.get() + at, static_cast<size_t>(take));
            at += take;
            const int ready = reads.Commit(take);
            if (ready == 0)
                continue;
            SplitH264Chunk(parser.get(), context.get(), reads.data(), ready, [&](const uint8_t* unit, int unitSize) {
                FUZZ_CHECK(unitSize > 0);
                for (int i = 0; i < unitSize; ++i)
                    sum += unit[i];
            });
        }
    }
    return static_cast<int>(sum & 0);
}
