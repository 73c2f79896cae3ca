/*
 * Helpers for the capture tests. They make synthetic I420 pictures and a paced producer for the
 * record queue, and inspect MP4 files through libavformat, libavcodec and direct box parsing. They
 * also run ffmpeg and ffprobe through a shell pipe to make H.264 input and to read picture hashes
 * and times. ScratchFolders gives each test a private temporary tree and points TMPDIR and
 * XDG_STATE_HOME into it for the rest of the process; it unmounts any tmpfs it mounted before
 * removing the tree. Readers return empty or zero results when a file cannot be read.
 */
#include "capture/CaptureTestSupport.h"

#include "capture/MP4Encoder.h"
#include "capture/NalUnit.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iterator>
#include <sstream>
#include <thread>

// The pixel buffer comes from av_image_alloc and hangs off data[0], so the caller frees it with
// av_freep(&frame->data[0]), as WriteUnfinished does. nullptr means the buffer could not be
// allocated.
FramePtr MakeRecordFrame(int number, AVColorRange range, uint8_t (*luma)(int x, int number))
{
    FramePtr frame(av_frame_alloc());
    frame->width = 640;
    frame->height = 480;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->color_range = range;
    if (av_image_alloc(frame->data, frame->linesize, 640, 480, AV_PIX_FMT_YUV420P, 4) < 0)
        return nullptr;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            frame->data[0][y * frame->linesize[0] + x] = luma(x, number);
    std::memset(frame->data[1], 128, static_cast<size_t>(frame->linesize[1]) * 240);
    std::memset(frame->data[2], 128, static_cast<size_t>(frame->linesize[2]) * 240);
    return frame;
}

uint8_t MovingLuma(int x, int number)
{
    // A horizontal ramp that moves 7 steps per picture and wraps at 256: column 0 of picture 2 is
    // 14.
    return static_cast<uint8_t>((x + number * 7) & 0xFF);
}

void ProduceFrames(RecordQueue& queue, const std::atomic<bool>& recording, int fps, std::atomic<bool>& stop,
                   size_t& maxQueued, AVColorRange range, uint8_t (*luma)(int x, int number))
{
    const auto period = std::chrono::microseconds(1000000 / fps);
    auto next = std::chrono::steady_clock::now();
    // number counts periods, not pushed pictures, so periods spent not recording or with a full
    // queue leave gaps in the pattern.
    for (int number = 0; !stop; ++number) {
        if (recording) {
            // When the queue is full the picture is dropped, not waited for.
            if (queue.HasRoom())
                queue.Push(MakeRecordFrame(number, range, luma));
            maxQueued = std::max(maxQueued, queue.size());
        }
        next += period;
        // Sleeping until an absolute deadline keeps the rate from drifting by the time each push
        // takes.
        std::this_thread::sleep_until(next);
    }
}

Mp4Contents ReadMp4(const std::filesystem::path& file)
{
    Mp4Contents contents;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0)
        return contents;
    // avformat_close_input wants a pointer to the pointer, hence the lambda; it closes the file on
    // every return below.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return contents;
    // opened is set only once stream information was read, so a file that opens but cannot be
    // probed reports false.
    contents.opened = true;
    contents.streams = static_cast<int>(input->nb_streams);
    if (input->nb_streams == 0)
        return contents;
    const AVStream* stream = input->streams[0];
    contents.codec = stream->codecpar->codec_id;
    contents.profile = stream->codecpar->profile;
    contents.width = stream->codecpar->width;
    contents.height = stream->codecpar->height;
    contents.timeBase = stream->time_base;
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        Mp4Contents::Sample sample{packet->dts, packet->duration, (packet->flags & AV_PKT_FLAG_KEY) != 0, false, 0};
        // A sample counts as one length-prefixed unit when its first four bytes, read big-endian,
        // equal the rest of its size, for example length 10 in a 14-byte packet. Byte 4 is then
        // the unit's header byte.
        if (packet->size > 4) {
            const uint32_t length =
                (uint32_t{packet->data[0]} << 24) | (packet->data[1] << 16) | (packet->data[2] << 8) | packet->data[3];
            sample.oneLengthPrefixedUnit = length + 4 == static_cast<uint32_t>(packet->size);
            sample.unitType = packet->data[4];
        }
        contents.samples.push_back(sample);
        av_packet_unref(packet.get());
    }
    return contents;
}

namespace {

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::vector<unsigned char> ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

std::vector<std::string> TopLevelBoxes(const std::filesystem::path& file)
{
    const std::vector<unsigned char> bytes = ReadAll(file);
    std::vector<std::string> names;
    // Each box starts with a 32-bit big-endian size and a four-character type.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size = BigEndian32(&bytes[at]);
        names.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        // Size 1 means a 64-bit size follows in bytes 8-15. If those bytes are missing, size stays
        // 1 and the loop ends below.
        if (size == 1 && at + 16 <= bytes.size())
            size = (uint64_t{BigEndian32(&bytes[at + 8])} << 32) | BigEndian32(&bytes[at + 12]);
        // Size 0 means the box runs to the end of the file.
        if (size == 0)
            size = bytes.size() - at;
        // A size below 8 cannot cover its own header and would not move the walk forward; the
        // box's name is still reported.
        if (size < 8)
            break;
        at += size;
    }
    return names;
}

uint32_t MovieTimeScale(const std::filesystem::path& file)
{
    const std::vector<unsigned char> bytes = ReadAll(file);
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint32_t size = BigEndian32(&bytes[at]);
        if (size < 8)
            break;
        if (std::memcmp(&bytes[at + 4], "moov", 4) == 0) {
            for (size_t in = at + 8; in + 8 <= at + size && in + 8 <= bytes.size();) {
                // A version 1 mvhd has 64-bit creation and modification times, which moves the
                // time scale from offset 20 to 28.
                const uint32_t childSize = BigEndian32(&bytes[in]);
                if (childSize < 8)
                    break;
                // mvhd version 0: version/flags, creation, modification, then the time scale.
                if (std::memcmp(&bytes[in + 4], "mvhd", 4) == 0 && in + 24 <= bytes.size())
                    return bytes[in + 8] == 0 ? BigEndian32(&bytes[in + 20]) : BigEndian32(&bytes[in + 28]);
                in += childSize;
            }
        }
        at += size;
    }
    return 0;
}

std::vector<FramePtr> DecodeMp4(const std::filesystem::path& file)
{
    std::vector<FramePtr> pictures;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0)
        return pictures;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams == 0)
        return pictures;
    // The decoder is chosen from the first stream's codec and takes that stream's parameters,
    // including its extradata.
    const AVCodec* codec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[0]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return pictures;
    PacketPtr packet(av_packet_alloc());
    auto drain = [&] {
        for (;;) {
            FramePtr picture(av_frame_alloc());
            // A negative return, either "needs more input" or end of stream, ends one drain.
            if (avcodec_receive_frame(decoder.get(), picture.get()) < 0)
                return;
            pictures.push_back(std::move(picture));
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    // A null packet starts draining, which flushes pictures the decoder still holds, such as those
    // delayed by B-frames.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return pictures;
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code overload means a missing folder gives an empty list instead of throwing.
    // Sorting makes the order independent of the directory's own order.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string RunCommand(const std::string& command)
{
    std::string output;
    // pclose runs when pipe goes out of scope and waits for the command. Its exit status is
    // discarded, and only standard output is captured.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    return output;
}

ScratchFolders::ScratchFolders()
{
    // mkdtemp replaces the six X's with a unique suffix and creates the folder with owner-only
    // permissions.
    char pattern[] = "/tmp/vindrel-capture-XXXXXX";
    root = ::mkdtemp(pattern);
    temp = root / "tmp";
    media = root / "media";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(media);
    // Each test process gets its own temporary folder, so parallel tests never see each other's
    // unfinished recordings.
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("XDG_STATE_HOME", temp.c_str(), 1);
}

bool ScratchFolders::MountTmpfs(const std::filesystem::path& folder, size_t size, bool readOnly)
{
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(size) + ",mode=0700";
    // Mounting needs privileges. On failure errno is left as mount set it, for the caller to
    // report.
    if (::mount("vindrel-test", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0)
        return false;
    mounts_.push_back(folder);
    return true;
}

ScratchFolders::~ScratchFolders()
{
    for (const std::filesystem::path& mount : mounts_)
        ::umount2(mount.c_str(), MNT_DETACH);
    std::error_code error;
    std::filesystem::remove_all(root, error);
}

bool WriteUnfinished(const std::filesystem::path& file, int pictures, uint8_t (*luma)(int, int))
{
    // Pictures are encoded into file.writing, and file is a copy taken while the encoder is still
    // open. So file holds only what had been written out so far, and no trailer.
    const std::filesystem::path writing = std::filesystem::path(file) += ".writing";
    MP4Encoder encoder;
    if (encoder.OpenFile(writing.c_str()) == nullptr)
        return false;
    for (int i = 0; i < pictures; ++i) {
        FramePtr frame = MakeRecordFrame(i, AVCOL_RANGE_MPEG, luma);
        encoder.EncodePicture(*frame);
        // MakeRecordFrame's buffer belongs to data[0] and is freed here after each picture.
        av_freep(&frame->data[0]);
    }
    std::error_code error;
    // copy_file with default options fails when file already exists, and the function then returns
    // false.
    const bool copied = std::filesystem::copy_file(writing, file, error);
    encoder.CloseFile();
    std::filesystem::remove(writing, error);
    return copied;
}

std::filesystem::path MakeH264(const std::filesystem::path& folder, const std::string& name, int pictures, int group,
                               bool bframes, const std::string& size)
{
    const std::filesystem::path file = folder / name;
    // Equal -g and -keyint_min with scene-cut detection off put a key picture exactly every
    // `group` pictures, and -f h264 writes a raw Annex B stream. The path is returned whether or
    // not ffmpeg succeeded.
    RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
               std::to_string(pictures) + " -c:v libx264 -pix_fmt yuv420p -g " + std::to_string(group) +
               " -keyint_min " + std::to_string(group) + " -sc_threshold 0 " +
               (bframes ? "-preset medium" : "-preset veryfast -bf 0") + " -f h264 -y '" + file.string() + "'");
    return file;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream)
{
    // Starts with one open unit. A slice (type 1, or 5 for IDR) closes the current unit, so
    // parameter sets and SEI join the slice that follows them.
    std::vector<std::vector<uint8_t>> units(1);
    NalUnit nal;
    for (int position = 0, n; (n = NextNalUnit(stream.data(), static_cast<int>(stream.size()), position, nal)) > 0;
         position += n) {
        units.back().insert(units.back().end(), {0, 0, 0, 1});
        units.back().insert(units.back().end(), nal.data, nal.data + nal.length);
        const int type = static_cast<int>(nal.type & 0x1F);
        if (type == 1 || type == 5)
            units.emplace_back();
    }
    // Drops the last, unclosed unit. It is empty when the stream ends on a slice; otherwise any
    // trailing non-slice units go with it. An empty stream returns no units.
    units.pop_back();
    return units;
}

std::vector<std::string> PictureMd5s(const std::filesystem::path& file, Pictures which)
{
    // -ignore_editlist 1 makes ffmpeg output every stored picture, including those the edit list
    // hides.
    const std::string held = which == Pictures::Held ? "-ignore_editlist 1 " : "";
    // fps_mode passthrough keeps ffmpeg from duplicating or dropping pictures to fit a frame rate.
    std::istringstream lines(RunCommand("ffmpeg -nostdin -v error " + held + "-i '" + file.string() +
                                        "' -fps_mode passthrough -f framemd5 - 2>/dev/null"));
    std::vector<std::string> md5s;
    for (std::string line; std::getline(lines, line);) {
        // The hash is the line's last field, after the final comma or space; lines starting with #
        // are header comments.
        if (!line.empty() && line[0] != '#')
            md5s.push_back(line.substr(line.find_last_of(", ") + 1));
    }
    return md5s;
}

std::vector<double> PresentationTimes(const std::filesystem::path& file, Pictures which)
{
    const std::string held = which == Pictures::Held ? "-ignore_editlist 1 " : "";
    std::istringstream lines(RunCommand("ffprobe -v error " + held +
                                        "-select_streams v:0 -show_entries frame=pts_time -of "
                                        "default=nw=1 '" +
                                        file.string() + "'"));
    std::vector<double> times;
    // Side data (x264's SEI) has lines of its own.
    for (std::string line; std::getline(lines, line);) {
        // Skips the 9 characters of "pts_time="; a value such as N/A reads as 0.
        if (line.rfind("pts_time=", 0) == 0)
            times.push_back(std::atof(line.c_str() + 9));
    }
    return times;
}
