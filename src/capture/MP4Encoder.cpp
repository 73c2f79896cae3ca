#include "capture/MP4Encoder.h"

#include "capture/MediaFolder.h"
#include "capture/Mp4Finish.h"
#include "platform/DebugPrint.h"
#include "platform/Translate.h"
#include "video/FfmpegLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace {

const char kWhatOpen[] = N_("The recording could not start");
const char kWhatWrite[] = N_("The recording stopped");

// At the camera's size: CRF 21 keeps x264's pictures above 40 dB PSNR against the camera's own (the
// recording test measures it), where they cannot be told apart at normal viewing; "ultrafast" keeps a
// 1280x720 camera at about 1.5 times the CPU of the 640x480 recording (record_size_bench).
const char kCameraSizePreset[] = "ultrafast";
constexpr float kCameraSizeCrf = 21.0f;
constexpr int64_t kTicksPerSecond = 90000;

// x264 talks about its CPU flags and statistics at info level; only warnings and errors matter here.
void X264Log(void*, int level, const char* format, va_list args)
{
    if (level > X264_LOG_WARNING)
        return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    // DebugPrint ends the line itself.
    line[std::strcspn(line, "\n")] = '\0';
    DebugPrint("x264: %s", line);
}

// The avcC record: profile, compatibility and level from the SPS, 4-byte sample length fields, one SPS
// and one PPS.
std::vector<uint8_t> DecoderConfiguration(const uint8_t* sps, int spsLength, const uint8_t* pps, int ppsLength)
{
    std::vector<uint8_t> record = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    record.push_back(static_cast<uint8_t>(spsLength >> 8));
    record.push_back(static_cast<uint8_t>(spsLength));
    record.insert(record.end(), sps, sps + spsLength);
    record.push_back(1);
    record.push_back(static_cast<uint8_t>(ppsLength >> 8));
    record.push_back(static_cast<uint8_t>(ppsLength));
    record.insert(record.end(), pps, pps + ppsLength);
    return record;
}

// NAL units as one sample, each behind a 4-byte big-endian length instead of a start code; null when
// the memory cannot be had.
PacketPtr SampleOf(const NalUnit* units, size_t count)
{
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
        bytes += 4 + units[i].length;
    PacketPtr packet(av_packet_alloc());
    if (!packet || bytes > INT32_MAX || av_new_packet(packet.get(), static_cast<int>(bytes)) < 0)
        return nullptr;
    uint8_t* out = packet->data;
    for (size_t i = 0; i < count; ++i) {
        const NalUnit& nal = units[i];
        out[0] = static_cast<uint8_t>(nal.length >> 24);
        out[1] = static_cast<uint8_t>(nal.length >> 16);
        out[2] = static_cast<uint8_t>(nal.length >> 8);
        out[3] = static_cast<uint8_t>(nal.length);
        std::memcpy(out + 4, nal.data, nal.length);
        out += 4 + nal.length;
    }
    return packet;
}

} // namespace

MP4Encoder::~MP4Encoder()
{
    CloseFile();
}

AVFormatContext* MP4Encoder::OpenFile(const char* path)
{
    RouteFfmpegLog();
    if (path == nullptr)
        return nullptr;
    if (fileHandle)
        CloseFile();
    UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        failure_ = StorageResult::Failed(StorageError::CannotCreate, std::filesystem::path(path).parent_path(),
                                         kWhatOpen, errno);
        DebugPrint("MP4Encoder ERROR: Open file[%s] fialed.", path);
        return nullptr;
    }
    return Open(std::move(fd), path, RecordSize::Standard);
}

StorageResult MP4Encoder::OpenNewFile(const std::filesystem::path& wanted, RecordSize size)
{
    playFromUs_ = -1;
    if (fileHandle)
        CloseFile();
    std::filesystem::path chosen;
    UniqueFd fd = CreateFreeFile(wanted, chosen, 0600);
    if (!fd.valid()) {
        failure_ = StorageResult::Failed(StorageError::CannotCreate, wanted.parent_path(), kWhatOpen, errno);
        DebugPrint("MP4Encoder ERROR: Open file[%s] fialed.", wanted.c_str());
        return failure_;
    }
    if (Open(std::move(fd), chosen.string(), size) == nullptr)
        return failure_;
    return StorageResult::Done(chosen);
}

AVFormatContext* MP4Encoder::Open(UniqueFd fd, const std::string& path, RecordSize size)
{
    failure_ = {};
    AVFormatContext* context = nullptr;
    avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr);
    if (context == nullptr || !io_.Attach(fd.get(), true)) {
        avformat_free_context(context);
        io_.Detach();
        ::unlink(path.c_str());
        failure_ = StorageResult::Failed(StorageError::WriteFailed, std::filesystem::path(path).parent_path(),
                                         kWhatOpen, ENOMEM);
        DebugPrint("MP4Encoder ERROR: Open file[%s] fialed.", path.c_str());
        return nullptr;
    }
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    path_ = path;
    fileFd_ = std::move(fd);
    // Without a syncer the fragments still reach the disk, only later.
    syncer_.Start(fileFd_.get());
    fileHandle.reset(context);
    fileHandle->pb = io_.get();
    fileHandle->flags |= AVFMT_FLAG_CUSTOM_IO;

    width = 640;
    height = 480;
    timeScale = 90000;
    frameRate = 20;
    spsLength = 0;
    ppsLength = 0;
    trackId = 0;
    sampleCount_ = 0;
    firstPictureSinceOpen_ = true;
    kind_ = TrackKind::Standard;
    currentTicks_ = 0;
    track_.Reset();
    endTicks_ = 0;
    lastKeyTicks_ = -1;
    lastFlushTicks_ = 0;
    if (size == RecordSize::Camera) {
        // The first picture tells the size and whether anything is encoded (BeginTrack).
        width = 0;
        height = 0;
        return fileHandle.get();
    }
    return SetUpX264(false) ? fileHandle.get() : nullptr;
}

bool MP4Encoder::BeginTrack(TrackKind kind, int trackWidth, int trackHeight)
{
    if (!fileHandle || width != 0 || kind == TrackKind::Standard || trackWidth <= 0 || trackHeight <= 0)
        return false;
    kind_ = kind;
    width = trackWidth;
    height = trackHeight;
    if (kind == TrackKind::CameraUnits || SetUpX264(true))
        return true;
    failure_ = StorageResult::Failed(StorageError::WriteFailed, std::filesystem::path(path_).parent_path(),
                                     Fill(Tr("The recording stopped: the encoder refused pictures of %1x%2"),
                                          {std::to_string(trackWidth), std::to_string(trackHeight)}));
    return false;
}

bool MP4Encoder::SetUpX264(bool timed)
{
    if (x264_param_default_preset(&params, timed ? kCameraSizePreset : "faster", "zerolatency") < 0)
        return false;
    params.i_csp = X264_CSP_I420;
    params.i_width = width;
    params.i_height = height;
    params.b_vfr_input = 0;
    params.b_repeat_headers = 1;
    params.b_annexb = 1;
    params.i_fps_num = static_cast<uint32_t>(frameRate);
    params.i_fps_den = 1;
    params.i_threads = 1;
    params.i_keyint_max = 20;
    params.i_slice_count = 1;
    params.rc.f_rf_constant = 24.0f;
    params.rc.f_rf_constant_max = 45.0f;
    params.rc.i_qp_min = 10;
    params.rc.i_qp_max = 50;
    params.rc.i_rc_method = X264_RC_ABR;
    params.rc.i_bitrate = 300;
    params.rc.i_vbv_max_bitrate = 360;
    if (timed) {
        // Each picture carries its arrival time; a key picture comes at least once a second (EncodeInput),
        // so that a crash loses no more than that.
        params.b_vfr_input = 1;
        params.i_timebase_num = 1;
        params.i_timebase_den = static_cast<uint32_t>(kTicksPerSecond);
        params.i_fps_num = 25;
        params.i_keyint_max = X264_KEYINT_MAX_INFINITE;
        params.rc.i_rc_method = X264_RC_CRF;
        params.rc.f_rf_constant = kCameraSizeCrf;
        params.rc.f_rf_constant_max = 0;
        params.rc.i_bitrate = 0;
        params.rc.i_vbv_max_bitrate = 0;
        params.rc.i_vbv_buffer_size = 0;
    }
    // Limited range and unstated pixel shape unless the first picture says otherwise (EncodeInput).
    DescribePictureColours(params, ColorRange::Limited);
    params.vui.i_sar_width = 0;
    params.vui.i_sar_height = 0;
    params.i_log_level = X264_LOG_WARNING;
    params.pf_log = X264Log;
    if (x264_param_apply_profile(&params, timed ? "high" : "main") < 0)
        return false;
    if (x264_picture_alloc(&pictureIn, params.i_csp, params.i_width, params.i_height) < 0)
        return false;
    pictureAllocated_ = true;
    if (!OpenEncoder()) {
        x264_picture_clean(&pictureIn);
        pictureAllocated_ = false;
        return false;
    }
    return true;
}

bool MP4Encoder::OpenEncoder()
{
    x264Handle.reset(x264_encoder_open(&params));
    return x264Handle != nullptr;
}

void MP4Encoder::EncodePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, ColorRange range)
{
    if (!x264Handle || y == nullptr || u == nullptr || v == nullptr)
        return;
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::memcpy(pictureIn.img.plane[0], y, lumaSize);
    std::memcpy(pictureIn.img.plane[1], u, lumaSize / 4);
    std::memcpy(pictureIn.img.plane[2], v, lumaSize / 4);
    EncodeInput(range, AVRational{0, 1});
}

void MP4Encoder::EncodePicture(const AVFrame& frame)
{
    const bool i420 = frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P;
    if (kind_ == TrackKind::Encoded)
        currentTicks_ = track_.TicksSinceStart(frame.pts);
    if (!x264Handle || !i420 || frame.width != width || frame.height != height || frame.data[0] == nullptr ||
        frame.data[1] == nullptr || frame.data[2] == nullptr)
        return;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : height / 2;
        const int bytes = plane == 0 ? width : width / 2;
        for (int row = 0; row < rows; ++row)
            std::memcpy(pictureIn.img.plane[plane] + row * pictureIn.img.i_stride[plane],
                        frame.data[plane] + static_cast<ptrdiff_t>(row) * frame.linesize[plane],
                        static_cast<size_t>(bytes));
    }
    const bool full = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
    EncodeInput(full ? ColorRange::Full : ColorRange::Limited, frame.sample_aspect_ratio);
}

void MP4Encoder::EncodeInput(ColorRange range, AVRational sampleAspect)
{
    // The range and the pixel shape go into the stream's VUI, which x264 fixes when it opens, and only
    // the first picture tells what the camera delivers: reopen before anything was encoded when they
    // differ. A 16:9 camera squeezed into 640x480 has pixels 4:3 wide.
    const int fullRange = range == ColorRange::Full ? 1 : 0;
    int sarWidth = 0;
    int sarHeight = 0;
    if (sampleAspect.num > 0 && sampleAspect.den > 0)
        av_reduce(&sarWidth, &sarHeight, sampleAspect.num, sampleAspect.den, 65535);
    if (firstPictureSinceOpen_ && (params.vui.b_fullrange != fullRange || params.vui.i_sar_width != sarWidth ||
                                   params.vui.i_sar_height != sarHeight)) {
        params.vui.b_fullrange = fullRange;
        params.vui.i_sar_width = sarWidth;
        params.vui.i_sar_height = sarHeight;
        if (!OpenEncoder())
            return;
    }
    firstPictureSinceOpen_ = false;

    pictureIn.i_pts = static_cast<int64_t>(pictureCount);
    pictureIn.i_type = X264_TYPE_AUTO;
    if (kind_ == TrackKind::Encoded) {
        pictureIn.i_pts = currentTicks_;
        if (lastKeyTicks_ < 0 || currentTicks_ - lastKeyTicks_ >= kTicksPerSecond) {
            pictureIn.i_type = X264_TYPE_IDR;
            lastKeyTicks_ = currentTicks_;
        }
    }
    ++pictureCount;
    lastFrameSize = x264_encoder_encode(x264Handle.get(), &nals, &nalCount, &pictureIn, &pictureOut);

    WriteEncoded();
}

void MP4Encoder::EndHeldPicture(int64_t untilUs)
{
    while (kind_ == TrackKind::Encoded && x264Handle && failure_.ok() &&
           x264_encoder_delayed_frames(x264Handle.get()) > 0) {
        lastFrameSize = x264_encoder_encode(x264Handle.get(), &nals, &nalCount, nullptr, &pictureOut);
        if (lastFrameSize < 0)
            break;
        WriteEncoded();
    }
    if (fileHandle && failure_.ok())
        track_.EndUnits(untilUs, sampleCount_);
    if (fileHandle)
        track_.EndPicture(untilUs);
}

void MP4Encoder::WriteEncoded()
{
    // x264 may give a picture back later than it took it: its time comes with it.
    if (kind_ == TrackKind::Encoded)
        currentTicks_ = pictureOut.i_pts;
    if (lastFrameSize > 0 && nalCount > 0) {
        for (int i = 0; i < nalCount; ++i)
            WriteNalUnits(nals[i].p_payload, nals[i].i_payload);
    }
}

int MP4Encoder::WriteNalUnits(const uint8_t* buffer, int length)
{
    if (!fileHandle || buffer == nullptr)
        return -1;
    // After a failed write the file ends where the disk did; what is on it stays playable.
    if (!failure_.ok())
        return 0;
    int position = 0;
    for (;;) {
        NalUnit unit;
        const int consumed = NextNalUnit(buffer, length, position, unit);
        if (consumed == 0)
            return position;
        const int unitLength = static_cast<int>(unit.length);
        switch (unit.type) {
        case 0x67:
            // A parameter set too big for its store is ignored rather than cut.
            if (unitLength <= static_cast<int>(sizeof sps)) {
                std::memcpy(sps, unit.data, unit.length);
                spsLength = unitLength;
            }
            break;
        case 0x68:
            if (unitLength <= static_cast<int>(sizeof pps)) {
                std::memcpy(pps, unit.data, unit.length);
                ppsLength = unitLength;
            }
            break;
        case 0x65:
            if (spsLength > 0 && ppsLength > 0 && trackId == 0 && !CreateTrack()) {
                DebugPrint("add video track failed.");
                return 0;
            }
            if (!WriteSample(unit, true))
                return 0;
            break;
        case 0x41:
            if (!WriteSample(unit, false))
                return 0;
            break;
        default:
            break;
        }
        position += consumed;
    }
}

bool MP4Encoder::CreateTrack()
{
    // The parameter sets go into the track's configuration once; later IDR pictures of this
    // encoder repeat the same ones.
    AVStream* stream = avformat_new_stream(fileHandle.get(), nullptr);
    if (stream == nullptr || spsLength < 4)
        return false;
    const std::vector<uint8_t> config = DecoderConfiguration(sps, spsLength, pps, ppsLength);
    AVCodecParameters* par = stream->codecpar;
    par->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr)
        return false;
    std::memcpy(par->extradata, config.data(), config.size());
    par->extradata_size = static_cast<int>(config.size());
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = width;
    par->height = height;
    // A camera's own units say their colours and pixel shape in their SPS; ours say them in the file too
    // (its colr box).
    if (kind_ != TrackKind::CameraUnits) {
        par->color_range = params.vui.b_fullrange == 1 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        par->color_primaries = static_cast<AVColorPrimaries>(params.vui.i_colorprim);
        par->color_trc = static_cast<AVColorTransferCharacteristic>(params.vui.i_transfer);
        par->color_space = static_cast<AVColorSpace>(params.vui.i_colmatrix);
    }
    if (kind_ != TrackKind::CameraUnits && params.vui.i_sar_width > 0 && params.vui.i_sar_height > 0) {
        // The MP4's own record of the pixel shape (pasp, and the track's display width).
        par->sample_aspect_ratio = AVRational{params.vui.i_sar_width, params.vui.i_sar_height};
        stream->sample_aspect_ratio = par->sample_aspect_ratio;
    }
    stream->time_base = AVRational{1, timeScale};
    if (kind_ == TrackKind::Standard)
        stream->avg_frame_rate = AVRational{frameRate, 1};

    AVDictionary* options = nullptr;
    SetMp4Options(&options);
    // Fragments at each keyframe: what is on disk is always a playable file.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
    // Pictures kept from before the moment the recording was asked for are there to be decoded, not shown:
    // the rewrite makes the file play from that moment (an edit list), recovered files too.
    const int64_t firstUs = track_.firstArrivalUs();
    if (kind_ != TrackKind::Standard && playFromUs_ > firstUs && firstUs >= 0) {
        av_dict_set_int(&fileHandle->metadata, kLeadInTag, av_rescale(playFromUs_ - firstUs, timeScale, 1000000), 0);
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+use_metadata_tags", 0);
    }
    const int result = avformat_write_header(fileHandle.get(), &options);
    av_dict_free(&options);
    if (result < 0) {
        NoteWriteFailure();
        return false;
    }
    trackId = static_cast<uint32_t>(stream->index) + 1;
    return true;
}

bool MP4Encoder::WriteSample(const NalUnit& unit, bool sync)
{
    PacketPtr packet = trackId != 0 ? SampleOf(&unit, 1) : nullptr;
    if (!packet) {
        DebugPrint("MP4WriteSample() failed!");
        return false;
    }
    return StoreSample(std::move(packet), sync);
}

bool MP4Encoder::WriteAccessUnit(const AccessUnit& unit)
{
    if (!fileHandle || kind_ != TrackKind::CameraUnits || unit.bytes.empty() || !failure_.ok())
        return false;
    const uint8_t* data = unit.bytes.data();
    const int size = static_cast<int>(std::min<size_t>(unit.bytes.size(), INT32_MAX));
    std::vector<NalUnit> units;
    for (int position = 0;;) {
        NalUnit nal;
        const int consumed = NextNalUnit(data, size, position, nal);
        if (consumed == 0)
            break;
        position += consumed;
        units.push_back(nal);
    }
    if (units.empty())
        return true;
    if (trackId == 0) {
        // A player can start only at a key picture, and only with the parameter sets.
        if (!unit.key || !unit.sets || unit.sets->sps.size() < 4 || unit.sets->sps.size() > sizeof sps ||
            unit.sets->pps.empty() || unit.sets->pps.size() > sizeof pps)
            return true;
        std::memcpy(sps, unit.sets->sps.data(), unit.sets->sps.size());
        spsLength = static_cast<int>(unit.sets->sps.size());
        std::memcpy(pps, unit.sets->pps.data(), unit.sets->pps.size());
        ppsLength = static_cast<int>(unit.sets->pps.size());
        track_.TicksSinceStart(unit.arrivalUs);
        if (!CreateTrack()) {
            DebugPrint("add video track failed.");
            return false;
        }
    }
    PacketPtr packet = SampleOf(units.data(), units.size());
    if (!packet) {
        DebugPrint("MP4WriteSample() failed!");
        return false;
    }
    packet->stream_index = 0;
    currentTicks_ = track_.TicksSinceStart(unit.arrivalUs);
    return track_.StoreUnit(std::move(packet), unit.key, unit.poc, unit.reorder, currentTicks_, endTicks_,
                            sampleCount_);
}

bool MP4Encoder::StoreSample(PacketPtr packet, bool sync)
{
    packet->stream_index = 0;
    if (sync)
        packet->flags |= AV_PKT_FLAG_KEY;
    if (kind_ == TrackKind::Standard) {
        const int64_t duration = timeScale / frameRate;
        packet->pts = packet->dts = sampleCount_ * duration;
        packet->duration = duration;
        return WritePacket(*packet);
    }
    return track_.StorePicture(std::move(packet), currentTicks_);
}

bool MP4Encoder::WritePacket(AVPacket& packet)
{
    const bool sync = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t end = packet.dts + packet.duration;
    if (av_write_frame(fileHandle.get(), &packet) < 0 || io_.error() != 0) {
        DebugPrint("MP4WriteSample() failed!");
        NoteWriteFailure();
        return false;
    }
    ++sampleCount_;
    endTicks_ = kind_ == TrackKind::Standard ? 0 : end;
    // A camera's own units may go long between key pictures: their fragments are cut by time as well.
    if (sync || (kind_ == TrackKind::CameraUnits && end - lastFlushTicks_ >= kTicksPerSecond)) {
        lastFlushTicks_ = end;
        // A keyframe has just written out the previous fragment: hand it to the kernel, and have it put
        // on the disk off this thread (at most once a second).
        avio_flush(fileHandle->pb);
        if (io_.error() != 0) {
            NoteWriteFailure();
            return false;
        }
        syncer_.Request();
    }
    if (syncer_.error() != 0) {
        errno = syncer_.error();
        NoteWriteFailure();
        return false;
    }
    return true;
}

void MP4Encoder::NoteWriteFailure()
{
    if (!failure_.ok())
        return;
    const int error = io_.error() != 0 ? io_.error() : errno;
    failure_ = StorageResult::Failed(IsDiskFull(error) ? StorageError::DiskFull : StorageError::WriteFailed,
                                     std::filesystem::path(path_).parent_path(), kWhatWrite, error);
    DebugPrint("MP4Encoder: %s", failure_.message.c_str());
}

StorageResult MP4Encoder::CloseFile(const std::filesystem::path& finished)
{
    if (!fileHandle)
        return StorageResult::Failed(StorageError::NoPicture, finished.parent_path(),
                                     N_("The recording was not saved"));
    if (track_.holds() && failure_.ok()) {
        const int64_t lastDts = track_.newestHeldDts();
        const int64_t lastLength = lastDts > 0 && sampleCount_ > 0 ? lastDts / sampleCount_ : 3600;
        EndHeldPicture(track_.firstArrivalUs() + (lastDts + lastLength) * 1000000 / kTicksPerSecond);
    }
    track_.Clear();
    const bool hasPictures = trackId != 0 && sampleCount_ > 0;
    bool complete = false;
    if (trackId != 0 && failure_.ok())
        complete = av_write_trailer(fileHandle.get()) >= 0;
    syncer_.Stop();
    io_.Detach();
    fileHandle.reset();
    fileFd_.reset();
    x264Handle.reset();
    if (pictureAllocated_)
        x264_picture_clean(&pictureIn);
    pictureAllocated_ = false;
    spsLength = 0;
    ppsLength = 0;
    trackId = 0;
    const std::filesystem::path file = std::exchange(path_, std::string());

    const std::filesystem::path target = finished.empty() ? file : finished;
    StorageResult result = hasPictures ? (finished.empty() ? FinishMp4File(file) : FinishRecording(file, finished))
                                       : StorageResult::Failed(StorageError::NoPicture, target.parent_path(),
                                                               N_("The recording was not saved"));
    if (!complete && hasPictures)
        DebugPrint("MP4Encoder: could not finish %s", file.c_str());
    // A file without a picture would only be an unplayable stub.
    if (result.error == StorageError::NoPicture) {
        std::error_code error;
        std::filesystem::remove(file, error);
    }
    return result;
}
