#include "capture/Mp4Finish.h"

#include "capture/FdIo.h"
#include "capture/MediaFolder.h"
#include "platform/DebugPrint.h"
#include "platform/Translate.h"
#include "platform/UniqueFd.h"
#include "video/FfmpegHandles.h"
#include "video/FfmpegLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

const char kWhat[] = N_("The recording was not saved");

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct Rewrite {
    StorageError error = StorageError::None;
    int systemError = 0;
};

// Data must reach the disk before a rename makes it the recording, or a power cut could leave an empty
// file under the recording's name.
void SyncFolder(const std::filesystem::path& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// Opens the recording as MP4 and nothing else: no guessing of the format, no protocol but a plain file.
InputPtr OpenMp4Input(FdIo& io)
{
    RouteFfmpegLog();
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr)
        return nullptr;
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    const int opened = avformat_open_input(&raw, "", av_find_input_format("mp4"), &options);
    av_dict_free(&options);
    return opened < 0 ? nullptr : InputPtr(raw); // a failed open has freed the context
}

// Copies the H.264 track of input into output, cutting at the first damaged sample.
Rewrite CopyRecording(int inputFd, int outputFd)
{
    FdIo in;
    FdIo out;
    if (!in.Attach(inputFd, false) || !out.Attach(outputFd, true))
        return {StorageError::WriteFailed, ENOMEM};
    InputPtr input = OpenMp4Input(in);
    if (!input)
        return {StorageError::Unreadable, 0};
    int videoIndex = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_H264) {
            videoIndex = static_cast<int>(i);
            break;
        }
    }
    if (videoIndex < 0)
        return {input->nb_streams == 0 ? StorageError::NoPicture : StorageError::Unreadable, 0};
    const AVStream* inStream = input->streams[videoIndex];

    AVFormatContext* rawOutput = nullptr;
    if (avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", nullptr) < 0)
        return {StorageError::WriteFailed, ENOMEM};
    FormatContextPtr output(rawOutput);
    output->pb = out.get();
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* outStream = avformat_new_stream(output.get(), nullptr);
    if (outStream == nullptr || avcodec_parameters_copy(outStream->codecpar, inStream->codecpar) < 0)
        return {StorageError::WriteFailed, ENOMEM};
    outStream->codecpar->codec_tag = 0;
    // The demuxer keeps the pixel shape (pasp) on the stream, not in its parameters.
    if (outStream->codecpar->sample_aspect_ratio.num == 0)
        outStream->codecpar->sample_aspect_ratio = inStream->sample_aspect_ratio;
    outStream->sample_aspect_ratio = outStream->codecpar->sample_aspect_ratio;
    outStream->time_base = AVRational{1, 90000};

    // Ticks at the start that play no part (kept for decoding only): timed below zero.
    int64_t leadIn = 0;
    if (const AVDictionaryEntry* tag = av_dict_get(input->metadata, kLeadInTag, nullptr, 0))
        leadIn = std::clamp<int64_t>(std::strtoll(tag->value, nullptr, 10), 0, int64_t{90000} * 120);

    PacketPtr packet(av_packet_alloc());
    AVDictionary* options = nullptr;
    SetMp4Options(&options);
    const bool headerWritten = packet && avformat_write_header(output.get(), &options) >= 0;
    av_dict_free(&options);
    if (!headerWritten)
        return {StorageError::WriteFailed, out.error()};
    int64_t packets = 0;
    bool writeFailed = false;
    // The demuxer gives a fragmented file's samples no duration, and a last sample without one is left out of
    // the finished file's edit list, so players never show it: each sample is held back until the next one
    // tells its length, and the last lasts as long as the one before it.
    PacketPtr held(av_packet_alloc());
    bool holding = false;
    int64_t lastDuration = 0;
    const auto writeHeld = [&] {
        if (held->duration <= 0)
            held->duration = lastDuration > 0 ? lastDuration : 1;
        lastDuration = held->duration;
        writeFailed = av_write_frame(output.get(), held.get()) < 0;
        packets += writeFailed ? 0 : 1;
        av_packet_unref(held.get());
        holding = false;
    };
    // Any read error ends the copy: after a crash, the tail of the last fragment may be missing.
    while (held && !writeFailed && av_read_frame(input.get(), packet.get()) >= 0) {
        const bool video = packet->stream_index == videoIndex;
        const bool whole = video && HasWholeLengthPrefixedUnits(packet->data, packet->size);
        if (video && !whole) {
            av_packet_unref(packet.get());
            break;
        }
        if (whole) {
            packet->stream_index = 0;
            packet->pos = -1;
            av_packet_rescale_ts(packet.get(), inStream->time_base, outStream->time_base);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= leadIn;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= leadIn;
            if (holding) {
                if (held->duration <= 0 && packet->dts > held->dts)
                    held->duration = packet->dts - held->dts;
                writeHeld();
            }
            av_packet_move_ref(held.get(), packet.get());
            holding = true;
        }
        av_packet_unref(packet.get());
    }
    if (holding && !writeFailed)
        writeHeld();
    if (packets == 0)
        return {StorageError::NoPicture, 0};
    const bool trailerWritten = !writeFailed && av_write_trailer(output.get()) >= 0;
    out.Detach();
    if (!trailerWritten || out.error() != 0) {
        const int error = out.error();
        return {IsDiskFull(error) ? StorageError::DiskFull : StorageError::WriteFailed, error};
    }
    return {};
}

StorageResult Finish(const std::filesystem::path& unfinished, const std::filesystem::path& wanted, bool inPlace)
{
    const std::filesystem::path folder = wanted.parent_path();
    auto keep = [&](StorageResult failed) {
        failed.message += Fill(Tr(" What was recorded is kept in %1."), {unfinished.parent_path().string()});
        failed.path = unfinished;
        return failed;
    };

    UniqueFd input(::open(unfinished.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!input.valid() || ::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return StorageResult::Failed(StorageError::Unreadable, unfinished.parent_path(), kWhat);
    if (info.st_size == 0)
        return StorageResult::Failed(StorageError::NoPicture, folder, kWhat);

    if (!inPlace) {
        if (StorageResult ready = EnsureFolder(folder, kWhat); !ready)
            return keep(ready);
    }
    std::filesystem::path partial;
    UniqueFd output = CreatePartialFile(wanted, partial, inPlace ? 0600 : 0644);
    if (!output.valid())
        return keep(StorageResult::Failed(StorageError::CannotCreate, folder, kWhat, errno));

    const Rewrite copied = CopyRecording(input.get(), output.get());
    // Kept open (and so locked) until it has its name.
    int syncError = 0;
    if (copied.error == StorageError::None && ::fsync(output.get()) != 0)
        syncError = errno;
    if (copied.error != StorageError::None || syncError != 0) {
        ::unlink(partial.c_str());
        if (copied.error == StorageError::NoPicture)
            return StorageResult::Failed(StorageError::NoPicture, folder, kWhat);
        if (copied.error == StorageError::Unreadable) {
            DebugPrint("recording %s cannot be read as MP4", unfinished.c_str());
            return keep(StorageResult::Failed(StorageError::Unreadable, unfinished.parent_path(), kWhat));
        }
        const int error = syncError != 0 ? syncError : copied.systemError;
        return keep(StorageResult::Failed(IsDiskFull(error) ? StorageError::DiskFull : StorageError::WriteFailed,
                                          folder, kWhat, error));
    }

    std::filesystem::path placed;
    if (inPlace) {
        // Replaces the unfinished file, which is ours, by its finished form.
        if (::rename(partial.c_str(), unfinished.c_str()) == 0)
            placed = unfinished;
    } else {
        placed = RenameWithoutReplacing(partial, wanted);
    }
    if (placed.empty()) {
        const int error = errno;
        ::unlink(partial.c_str());
        return keep(StorageResult::Failed(StorageError::MoveFailed, folder, kWhat, error));
    }
    SyncFolder(folder);
    if (!inPlace) {
        ::unlink(unfinished.c_str());
        SyncFolder(unfinished.parent_path());
    }
    return StorageResult::Done(placed);
}

} // namespace

void SetMp4Options(AVDictionary** options)
{
    av_dict_set(options, "movie_timescale", "90000", 0);
    av_dict_set(options, "video_track_timescale", "90000", 0);
    // The object descriptor says "no capability required" for video, as our files always have.
    av_dict_set(options, "skip_iods", "0", 0);
    av_dict_set(options, "iods_video_profile", "127", 0);
}

bool HasWholeLengthPrefixedUnits(const uint8_t* data, int size)
{
    if (data == nullptr || size <= 4)
        return false;
    int64_t at = 0;
    while (at < size) {
        if (size - at < 5)
            return false;
        const int64_t length = (int64_t{data[at]} << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
        if (length == 0 || length > size - at - 4)
            return false;
        at += 4 + length;
    }
    return true;
}

StorageResult FinishRecording(const std::filesystem::path& unfinished, const std::filesystem::path& wanted)
{
    return Finish(unfinished, wanted, false);
}

StorageResult FinishMp4File(const std::filesystem::path& file)
{
    return Finish(file, file, true);
}
