// Cost per 1280x720 picture of making a camera's JPEG one that RTP/JPEG carries as it is, for a camera
// whose JPEGs have Huffman tables of their own (FFmpeg's MJPEG encoder): the lossless re-coding with the
// standard tables, against a full decode and encode of the same picture (the anchors): bare libjpeg-turbo
// to YUV planes and back, and the way RTSP pictures are encoded anew (the frame pipeline's decode, the
// bitmap, the snapshot encoder). Also the fit check that every picture passes on the way. The argument is
// FFmpeg's quantiser scale of the camera's pictures: 2 for a very fine one, 8 for a usual camera's.

#include "capture/Snapshot.h"
#include "support/JpegFixtures.h"
#include "video/FramePipeline.h"
#include "video/JpegRecoder.h"
#include "video/RtpJpegFit.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// Camera pictures carry sensor grain; without it JPEGs come out unrealistically small and cheap.
std::vector<uint8_t> CameraJpeg(const benchmark::State& state)
{
    const Painter scene = ScenePainter(kWidth, kHeight);
    const FramePtr picture = PaintPicture(kWidth, kHeight, AV_PIX_FMT_YUVJ420P, [scene](int x, int y) {
        Rgb c = scene(x, y);
        uint32_t n = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663);
        n = (n ^ (n >> 13)) * 0x5bd1e995u;
        const int grain = static_cast<int>((n >> 24) % 17) - 8;
        auto add = [grain](uint8_t v) { return static_cast<uint8_t>(std::clamp(v + grain, 0, 255)); };
        return Rgb{add(c.r), add(c.g), add(c.b)};
    });
    return EncodeJpeg(*picture, static_cast<int>(state.range(0)));
}

void BM_FitCheck(benchmark::State& state)
{
    const std::vector<uint8_t> jpeg = CameraJpeg(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(RtpJpegFitOf(jpeg.data(), jpeg.size()));
    state.counters["bytes"] = static_cast<double>(jpeg.size());
}

void BM_Recode(benchmark::State& state)
{
    const std::vector<uint8_t> jpeg = CameraJpeg(state);
    if (RtpJpegFitOf(jpeg.data(), jpeg.size()) != RtpJpegFit::Recode) {
        state.SkipWithError("the camera's JPEG does not need re-coding");
        return;
    }
    JpegRecoder recoder;
    size_t made = 0;
    for (auto _ : state) {
        const std::span<const uint8_t> recoded = recoder.Recode(jpeg.data(), jpeg.size());
        if (recoded.empty()) {
            state.SkipWithError(recoder.lastError().c_str());
            return;
        }
        made = recoded.size();
    }
    state.counters["bytes"] = static_cast<double>(made);
}

void BM_TurboDecodeEncode(benchmark::State& state)
{
    const std::vector<uint8_t> jpeg = CameraJpeg(state);
    tjhandle decompressor = tjInitDecompress();
    tjhandle compressor = tjInitCompress();
    std::vector<uint8_t> planes(tjBufSizeYUV2(kWidth, 1, kHeight, TJSAMP_420));
    std::vector<uint8_t> out(tjBufSize(kWidth, kHeight, TJSAMP_420));
    unsigned long made = 0;
    for (auto _ : state) {
        unsigned char* buffer = out.data();
        made = out.size();
        if (tjDecompressToYUV2(decompressor, jpeg.data(), jpeg.size(), planes.data(), kWidth, 1, kHeight, 0) != 0 ||
            tjCompressFromYUV(compressor, planes.data(), kWidth, 1, kHeight, TJSAMP_420, &buffer, &made,
                              kSnapshotQuality, TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("libjpeg-turbo failed");
            break;
        }
    }
    tjDestroy(decompressor);
    tjDestroy(compressor);
    state.counters["bytes"] = static_cast<double>(made);
}

struct Kept {
    PicturePtr picture;
    static void Keep(PicturePtr picture, void* self) { static_cast<Kept*>(self)->picture = std::move(picture); }
};

void BM_ReencodeAsServed(benchmark::State& state)
{
    const std::vector<uint8_t> jpeg = CameraJpeg(state);
    FramePipeline decoder;
    Kept kept;
    decoder.frameCallback = &Kept::Keep;
    decoder.callbackUser = &kept;
    decoder.SetupMjpegDecoder();
    size_t made = 0;
    for (auto _ : state) {
        decoder.DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()));
        const BitmapPtr bitmap = kept.picture ? ToBitmap(*kept.picture) : nullptr;
        if (!bitmap) {
            state.SkipWithError("no picture");
            return;
        }
        made = EncodeSnapshot(*bitmap).size();
    }
    state.counters["bytes"] = static_cast<double>(made);
}

} // namespace

BENCHMARK(BM_FitCheck)->Arg(2);
BENCHMARK(BM_Recode)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboDecodeEncode)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReencodeAsServed)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
