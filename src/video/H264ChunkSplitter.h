#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <functional>
#include <vector>

// Family 5: one chunk of the Annex B byte stream goes through the FFmpeg H.264 parser, and unit(data, size)
// is called for every unit it completes. The unit's bytes lie in the parser's buffer or in a padded copy of
// the chunk: they are valid during the call only, and AV_INPUT_BUFFER_PADDING_SIZE readable bytes follow
// them. The chunk itself needs no padding. Chunks shorter than 4 bytes never reach the parser. The parser
// keeps its state between chunks, so a unit spanning two chunks comes out of the later call.
void SplitH264Chunk(AVCodecParserContext* parser, AVCodecContext* context, const uint8_t* data, int length,
                    const std::function<void(const uint8_t* data, int size)>& unit);

// The receive side of family 5: reads land in ReadTarget(); Commit hands back how many bytes at data() are
// ready for the splitter. A read too short for the splitter (under 4 bytes, with nothing held) is kept and
// goes in front of the next one, so no byte of the stream is lost.
class H264ReadBuffer {
  public:
    explicit H264ReadBuffer(int readBytes);
    uint8_t* ReadTarget() { return bytes_.data() + held_; }
    int ReadRoom() const { return readBytes_; }
    // Takes the n bytes just read into ReadTarget(); 0 while too few are held.
    int Commit(int n);
    const uint8_t* data() const { return bytes_.data(); }

    static constexpr int kShortest = 4;

  private:
    int readBytes_;
    int held_ = 0;
    std::vector<uint8_t> bytes_;
};
