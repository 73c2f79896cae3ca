// Cost per picture of the frame pipeline, from compressed JPEG to the frame callback, with each of its
// two JPEG decoders, against the bare decode of the same pictures by that decoder (the anchor): bare
// libjpeg-turbo to YUV planes for the pipeline as it runs, bare libavcodec for the pipeline forced onto
// FFmpeg's MJPEG decoder (how it ran before libjpeg-turbo). Also the two ways to zoom.
//
// Extra: VINDREL_BENCH_STREAMS="640x480=FILE 1280x720=FILE" adds the pictures of Motion JPEG files
// (as bench/vs-ffmpeg makes them) and prints, at the end, one line per stream:
//   stream WxH ours_ms=... ours_ffmpeg_ms=... bare_turbojpeg_ms=... bare_libavcodec_ms=...

#include "StreamFile.h"
#include "camera/CVideoClient.h"
#include "support/JpegFixtures.h"
#include "video/I420Frame.h"
#include "video/TurboJpegDecoder.h"
#include "video/Zoom.h"

#include <benchmark/benchmark.h>
extern "C" {
#include <libavutil/imgutils.h>
}
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <libyuv/video_common.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Pictures = std::vector<std::vector<uint8_t>>;

// Camera pictures carry sensor grain; without it JPEGs come out unrealistically small and cheap.
Painter GrainyScene(int w, int h, int seed)
{
    // Each picture shifts the same scene sideways by seven pixels per seed, so the four pictures
    // that MakePictures builds differ in content as well as in grain.
    const Painter scene = ScenePainter(w, h);
    return [scene, seed](int x, int y) {
        Rgb c = scene(x + seed * 7, y);
        // A per-pixel hash of x, y and seed; the same seed always gives the same grain, so every
        // run encodes the same JPEG bytes.
        uint32_t n = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663) ^
                     static_cast<uint32_t>(seed * 83492791);
        n = (n ^ (n >> 13)) * 0x5bd1e995u;
        // The top byte is 0 to 255, modulo 17 gives 0 to 16, so grain spans -8 to +8; for example
        // a top byte of 200 gives 200 % 17 = 13, so grain is +5.
        const int grain = static_cast<int>((n >> 24) % 17) - 8;
        // The sum is done in int and clamped, so 3 with grain -8 gives 0 rather than wrapping
        // around to 251.
        auto add = [grain](uint8_t v) { return static_cast<uint8_t>(std::clamp(v + grain, 0, 255)); };
        return Rgb{add(c.r), add(c.g), add(c.b)};
    };
}

// Four pictures, seeds 0 to 3, for each size and layout; the run loops cycle through them, so no
// two consecutive decodes get the same bytes.
Pictures MakePictures(int w, int h, AVPixelFormat format)
{
    Pictures pictures;
    for (int seed = 0; seed < 4; ++seed)
        pictures.push_back(MakeJpeg(w, h, format, GrainyScene(w, h, seed)));
    return pictures;
}

// Frame callback that takes the picture and lets it go when the call returns; DoNotOptimize keeps
// the pointer from being treated as unused.
void DropPicture(PicturePtr picture, void*)
{
    benchmark::DoNotOptimize(picture.get());
}

// The whole picture in 32 bits, the output of a player decoding to BGRA.
void ConvertWholePicture(PicturePtr picture, void*)
{
    // The bitmap lives only for this call, so each picture pays a full conversion to 32 bits.
    const BitmapPtr bitmap = ToBitmap(*picture);
    benchmark::DoNotOptimize(bitmap.get());
}

// whole: each picture is also converted whole to 32 bits, as a player's output is (the program itself
// converts only what its view shows, at the shown size).
void RunPipeline(benchmark::State& state, const Pictures& pictures, JpegDecoder decoder, float zoom,
                 bool recording, bool whole = false)
{
    FramePipeline pipeline;
    pipeline.jpegDecoder = decoder;
    RecordQueue queue;
    // Fixed for the whole run: with it true each decoded frame is also offered to the queue, which
    // the loop empties again.
    const std::atomic<bool> recordingFlag{recording};
    pipeline.ConnectRecorder(queue, recordingFlag);
    // A plain function pointer, so which callback runs is chosen once here, not per picture.
    pipeline.frameCallback = whole ? &ConvertWholePicture : &DropPicture;
    pipeline.SetupMjpegDecoder();
    pipeline.zoom = zoom;
    size_t next = 0;
    for (auto _ : state) {
        // Cycles through the pictures: with four, iterations 0 to 3 take pictures 0 to 3 and
        // iteration 4 takes picture 0 again.
        const std::vector<uint8_t>& picture = pictures[next++ % pictures.size()];
        pipeline.DecodeFrame(picture.data(), static_cast<int>(picture.size()));
        // The record thread's part: take the frame off the queue and free it.
        queue.Clear();
    }
    // Frames the queue turned away, reported next to the timing so a recording figure with drops
    // can be told apart.
    state.counters["drops"] = static_cast<double>(queue.drops());
    // Only the decoder of the last picture is checked; if the pipeline ended on the other decoder,
    // the figure would belong to the wrong anchor, so the run is marked as an error.
    if (pipeline.lastJpegDecoder() != decoder)
        state.SkipWithError("the pipeline decoded with the other decoder");
}

void RunBareLibavcodec(benchmark::State& state, const Pictures& pictures)
{
    // The same MJPEG decoder the pipeline uses when forced onto FFmpeg, with nothing after the
    // decode.
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    avcodec_open2(context.get(), decoder, nullptr);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& picture = pictures[next++ % pictures.size()];
        // The packet points straight at the stored bytes, so no copy is timed; the cast is needed
        // because AVPacket's data pointer is not const.
        packet->data = const_cast<uint8_t*>(picture.data());
        packet->size = static_cast<int>(picture.size());
        avcodec_send_packet(context.get(), packet.get());
        // Resets the packet's fields before the next picture.
        av_packet_unref(packet.get());
        // One frame is taken per packet and freed at once; a picture that gives no frame costs its
        // time and is not reported.
        if (avcodec_receive_frame(context.get(), frame.get()) == 0)
            av_frame_unref(frame.get());
    }
}

// Header and planes, as the pipeline asks for them, into a buffer reused from picture to picture.
void RunBareTurboJpeg(benchmark::State& state, const Pictures& pictures)
{
    // Capped at the pipeline's largest allowed picture side, as in the pipeline itself.
    TurboJpegDecoder decoder(FramePipeline::maxPictureSide);
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& picture = pictures[next++ % pictures.size()];
        // Any result other than Decoded ends the benchmark with an error rather than timing a
        // refused picture.
        if (decoder.Decode(picture.data(), static_cast<int>(picture.size())) != TurboJpegDecoder::Result::Decoded) {
            state.SkipWithError("libjpeg-turbo refused a picture");
            break;
        }
        // The first plane's pointer is read, so the decode is not treated as unused.
        benchmark::DoNotOptimize(decoder.picture().data[0]);
    }
}

// The zoom by enlarging the whole picture and cropping its centre back out.
void RunScaleThenCrop(benchmark::State& state, int w, int h, float zoom)
{
    FramePtr work = AllocI420Frame(w, h);
    // Dereferenced without a check: a window is assumed to exist for zoom 1.5 at these sizes.
    const ZoomWindow z = *ComputeZoom(w, h, zoom);
    for (auto _ : state) {
        // A new scratch frame each iteration, so allocating the enlarged picture counts in this
        // way's cost.
        FramePtr scratch(av_frame_alloc());
        // Alignment 1 packs the Y, U and V planes back to back in one buffer, which ConvertToI420
        // with FOURCC_I420 reads as one block.
        av_image_alloc(scratch->data, scratch->linesize, z.zoomedWidth, z.zoomedHeight, AV_PIX_FMT_YUV420P,
                       1);
        // Enlarges the whole picture, including the parts the crop will throw away.
        libyuv::I420Scale(work->data[0], work->linesize[0], work->data[1], work->linesize[1], work->data[2],
                          work->linesize[2], w, h, scratch->data[0], scratch->linesize[0], scratch->data[1],
                          scratch->linesize[1], scratch->data[2], scratch->linesize[2], z.zoomedWidth,
                          z.zoomedHeight, libyuv::kFilterBilinear);
        // The size argument is that packed buffer's length: a 960x720 enlarged picture would give
        // 960 * 720 * 3 / 2 = 1036800 bytes. The crop at cropX, cropY, w by h, is written back
        // into work.
        libyuv::ConvertToI420(scratch->data[0], static_cast<size_t>(z.zoomedWidth) * z.zoomedHeight * 3 / 2,
                              work->data[0], work->linesize[0], work->data[1], work->linesize[1],
                              work->data[2], work->linesize[2], z.cropX, z.cropY, z.zoomedWidth,
                              z.zoomedHeight, w, h, libyuv::kRotate0, libyuv::FOURCC_I420);
        // Frees only the plane buffer; the frame itself is freed by FramePtr at the end of the
        // iteration.
        av_freep(&scratch->data[0]);
    }
}

// The other way: only the part of the picture the window shows is scaled, straight into a frame of
// the output size.
void RunVisiblePart(benchmark::State& state, int w, int h, float zoom)
{
    FramePtr work = AllocI420Frame(w, h);
    FramePtr out = AllocI420Frame(w, h);
    // One scratch vector shared by all three planes and all iterations.
    std::vector<uint8_t> scratch;
    const ZoomWindow z = *ComputeZoom(w, h, zoom);
    for (auto _ : state) {
        ScaleVisiblePart(work->data[0], work->linesize[0], w, h, z.zoomedWidth, z.zoomedHeight, z.cropX,
                         z.cropY, out->data[0], out->linesize[0], w, h, scratch);
        // The chroma planes are half size rounded up (a 641 wide picture has 321 wide chroma),
        // while enlarged sizes and crop offsets are halved rounding down.
        for (int p = 1; p <= 2; ++p)
            ScaleVisiblePart(work->data[p], work->linesize[p], (w + 1) / 2, (h + 1) / 2, z.zoomedWidth / 2,
                             z.zoomedHeight / 2, z.cropX / 2, z.cropY / 2, out->data[p], out->linesize[p],
                             (w + 1) / 2, (h + 1) / 2, scratch);
    }
}

// Keeps each result's CPU time (the median when repetitions are asked for) for the summary. CPU time,
// because the machines these run on are shared and wall time there counts other people's work.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Stores plain runs and medians; means, standard deviations and other aggregates are skipped.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            std::string name = run.benchmark_name();
            // A median comes named with a trailing _median; stripping it stores it under the same
            // key as a single run, so main looks up one name either way.
            if (run.run_type == Run::RT_Aggregate)
                name = name.substr(0, name.size() - std::string("_median").size());
            // In milliseconds, since every registration sets kMillisecond; each iteration handles
            // one picture, so this is per picture.
            msPerPicture[name] = run.GetAdjustedCPUTime();
        }
        // The console table is still printed as usual.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> msPerPicture;
};

struct Size {
    int w, h;
    // For example "640x480", used in benchmark names and summary keys alike.
    std::string Name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

} // namespace

int main(int argc, char** argv)
{
    // Takes the benchmark flags out of argc and argv before registration.
    benchmark::Initialize(&argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    const Size sizes[] = {{640, 480}, {1280, 720}};
    struct Layout {
        const char* name;
        AVPixelFormat format;
    };
    const Layout layouts[] = {{"422", AV_PIX_FMT_YUVJ422P}, {"420", AV_PIX_FMT_YUVJ420P}};
    // Each pipeline figure and the bare decode it is set against.
    std::vector<std::pair<std::string, std::string>> pipelineAnchors;

    // The registered lambdas keep pointers into this map; map entries keep their addresses as
    // later keys are added, so the pointers stay valid through the run.
    static std::map<std::string, Pictures> store;
    for (const Size& size : sizes)
        for (const Layout& layout : layouts) {
            const std::string key = size.Name() + "/" + layout.name;
            // Keys look like "640x480/422".
            store[key] = MakePictures(size.w, size.h, layout.format);
            const Pictures* pictures = &store[key];
            benchmark::RegisterBenchmark(("BareDecode/libjpeg-turbo/" + key).c_str(),
                                         [pictures](benchmark::State& s) { RunBareTurboJpeg(s, *pictures); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BareDecode/libavcodec/" + key).c_str(),
                                         [pictures](benchmark::State& s) { RunBareLibavcodec(s, *pictures); })
                ->Unit(benchmark::kMillisecond);
            // Four pipeline variants per size and layout, each set against bare libjpeg-turbo on
            // the same pictures.
            for (float zoom : {1.0f, 1.5f})
                for (bool recording : {false, true}) {
                    std::ostringstream name;
                    // The stream prints 1.0f as "1" and bools as 0 or 1, giving names such as
                    // "Pipeline/640x480/422/zoom1.5/rec1".
                    name << "Pipeline/" << key << "/zoom" << zoom << "/rec" << recording;
                    pipelineAnchors.emplace_back(name.str(), "BareDecode/libjpeg-turbo/" + key);
                    benchmark::RegisterBenchmark(name.str().c_str(),
                                                 [pictures, zoom, recording](benchmark::State& s) {
                                                     RunPipeline(s, *pictures, JpegDecoder::TurboJpeg, zoom,
                                                                 recording);
                                                 })
                        ->Unit(benchmark::kMillisecond);
                }
            // The pipeline as it was before libjpeg-turbo, for the before and after in one run.
            const std::string ffmpegName = "PipelineFfmpegDecoder/" + key + "/zoom1/rec0";
            pipelineAnchors.emplace_back(ffmpegName, "BareDecode/libavcodec/" + key);
            benchmark::RegisterBenchmark(ffmpegName.c_str(), [pictures](benchmark::State& s) {
                RunPipeline(s, *pictures, JpegDecoder::Ffmpeg, 1.0f, false);
            })->Unit(benchmark::kMillisecond);
        }
    for (const Size& size : sizes) {
        benchmark::RegisterBenchmark(
            ("Zoom/ScaleThenCrop/" + size.Name() + "/1.5").c_str(),
            [size](benchmark::State& s) { RunScaleThenCrop(s, size.w, size.h, 1.5f); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Zoom/VisiblePart/" + size.Name() + "/1.5").c_str(),
                                     [size](benchmark::State& s) { RunVisiblePart(s, size.w, size.h, 1.5f); })
            ->Unit(benchmark::kMillisecond);
    }

    // Streams from files: "640x480=/path/a.mjpeg 1280x720=/path/b.mjpeg".
    std::vector<std::string> streamSizes;
    if (const char* streams = std::getenv("VINDREL_BENCH_STREAMS")) {
        std::istringstream list(streams);
        std::string item;
        // Items are split on whitespace.
        while (list >> item) {
            const size_t eq = item.find('=');
            // An item without '=' is skipped without a message.
            if (eq == std::string::npos)
                continue;
            const std::string size = item.substr(0, eq);
            // A second item of the same size replaces the first one's pictures, and the earlier
            // registrations then see them too, since they point at the same entry.
            store["stream/" + size] = ReadMjpegFile(item.substr(eq + 1));
            const Pictures* pictures = &store["stream/" + size];
            // An empty file ends the program before any run; it would also leave the run loops'
            // modulo with zero pictures.
            if (pictures->empty()) {
                std::fprintf(stderr, "no pictures in %s\n", item.c_str());
                return 1;
            }
            streamSizes.push_back(size);
            benchmark::RegisterBenchmark(("Stream/Ours/" + size).c_str(), [pictures](benchmark::State& s) {
                // whole is true here, so the stream figures include a full conversion to 32 bits,
                // as a player's would.
                RunPipeline(s, *pictures, JpegDecoder::TurboJpeg, 1.0f, false, true);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Stream/OursFfmpegDecoder/" + size).c_str(),
                                         [pictures](benchmark::State& s) {
                                             RunPipeline(s, *pictures, JpegDecoder::Ffmpeg, 1.0f, false, true);
                                         })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Stream/BareTurboJpeg/" + size).c_str(),
                                         [pictures](benchmark::State& s) { RunBareTurboJpeg(s, *pictures); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Stream/BareLibavcodec/" + size).c_str(),
                                         [pictures](benchmark::State& s) { RunBareLibavcodec(s, *pictures); })
                ->Unit(benchmark::kMillisecond);
        }
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Gives -1 for a benchmark with no stored figure, for example one left out by
    // --benchmark_filter.
    const auto figure = [&reporter](const std::string& name) {
        const auto found = reporter.msPerPicture.find(name);
        return found == reporter.msPerPicture.end() ? -1.0 : found->second;
    };

    std::printf("\nCPU time per picture, against the bare decode of the same JPEGs by the decoder the pipeline "
                "used (anchor):\n");
    for (const auto& [name, anchor] : pipelineAnchors) {
        const double ours = figure(name);
        const double bare = figure(anchor);
        // A pair is printed only when both figures were found.
        if (ours > 0 && bare > 0)
            std::printf("%-42s ours_ms=%.3f bare_ms=%.3f ratio=%.2f  anchor %s\n", name.c_str(), ours, bare,
                        ours / bare, anchor.c_str());
    }
    for (const Size& size : sizes) {
        const double full = figure("Zoom/ScaleThenCrop/" + size.Name() + "/1.5");
        const double part = figure("Zoom/VisiblePart/" + size.Name() + "/1.5");
        // The ratio is the visible-part time over scale-then-crop, so below 1 means the visible
        // part is cheaper.
        if (full > 0 && part > 0)
            std::printf("zoom 1.5 %-10s visible_ms=%.3f scale_then_crop_ms=%.3f ratio=%.2f\n", size.Name().c_str(),
                        part, full, part / full);
    }
    // Printed whatever was found; a missing figure shows as -1.
    for (const std::string& size : streamSizes)
        std::printf("stream %s ours_ms=%.4f ours_ffmpeg_ms=%.4f bare_turbojpeg_ms=%.4f bare_libavcodec_ms=%.4f\n",
                    size.c_str(), figure("Stream/Ours/" + size), figure("Stream/OursFfmpegDecoder/" + size),
                    figure("Stream/BareTurboJpeg/" + size), figure("Stream/BareLibavcodec/" + size));
    benchmark::Shutdown();
    return 0;
}
