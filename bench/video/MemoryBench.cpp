// What hostile or oversized streams make the picture pipeline hold: resident memory grown by 64 MB of
// H.264 bytes that never complete a unit, and by a stream of the largest pictures allowed, while they
// are decoded and after the pictures are released (as Stop does).

#include "support/JpegFixtures.h"
#include "video/FramePipeline.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace {

double ResidentMb()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double PeakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_H264BytesWithoutAUnit(benchmark::State& state)
{
    for (auto _ : state) {
        FramePipeline pipeline;
        pipeline.SetupH264Decoder();
        std::vector<uint8_t> chunk(8192);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>(1 + (i * 131) % 255);
        const double before = ResidentMb();
        for (int i = 0; i < (64 << 20) / static_cast<int>(chunk.size()); ++i)
            pipeline.ParseH264(chunk.data(), static_cast<int>(chunk.size()));
        state.counters["resident_growth_mb_after_64_mb"] = ResidentMb() - before;
    }
}

// Run first among the picture cases, so the peak is this case's own.
void BM_LargestPicturesThenRelease(benchmark::State& state)
{
    const int w = 4096;
    const int h = 4096;
    const std::vector<uint8_t> jpeg = MakeJpeg(w, h, AV_PIX_FMT_YUVJ422P, ScenePainter(w, h));
    for (auto _ : state) {
        const double before = ResidentMb();
        const double peakBefore = PeakMb();
        FramePipeline pipeline;
        pipeline.SetupMjpegDecoder();
        pipeline.zoom = 1.5f;
        for (int i = 0; i < 5; ++i)
            pipeline.DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()));
        const double whileStreaming = ResidentMb() - before;
        pipeline.ReleasePictures();
        state.counters["delivered"] = static_cast<double>(pipeline.picturesDelivered.load());
        state.counters["resident_growth_mb_streaming"] = whileStreaming;
        state.counters["peak_growth_mb"] = PeakMb() - peakBefore;
        state.counters["resident_growth_mb_after_release"] = ResidentMb() - before;
    }
}

} // namespace

BENCHMARK(BM_LargestPicturesThenRelease)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264BytesWithoutAUnit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
