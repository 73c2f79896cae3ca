// GUI-thread cost of one displayed 1280x720 picture: the hand-over from DisplayFrame, the queued call, the
// colour conversion and nearest-neighbour scaling to the fitted size (once per picture) and the paint into
// the video area, at the original size and into 1920x1080.
// Anchors: one plain copy of the picture as a 32-bit bitmap; and, for the conversion and scaling alone,
// the earlier way (the whole picture converted to 32 bits, then point-sampled to the fitted size) against
// the rows and columns that are shown converted straight to that size.
// Run with QT_QPA_PLATFORM=offscreen.
#include "app/CVindrelDlg.h"
#include "app/MyCStatic.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<PicturePtr> MakePictures() {
    std::vector<PicturePtr> pictures;
    for (int i = 0; i < 4; ++i) {
        auto picture = std::make_shared<Picture>();
        picture->width = kWidth;
        picture->height = kHeight;
        picture->range = ColorRange::Full;
        picture->pixels.resize(Picture::Bytes(kWidth, kHeight));
        for (size_t p = 0; p < picture->pixels.size(); ++p)
            picture->pixels[p] = static_cast<uint8_t>(40 * i + 20 + p % 61);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

LinkConfig NoCamera() {
    LinkConfig config;
    config.adapters = []() -> std::optional<std::vector<AdapterInfo>> { return std::vector<AdapterInfo>{}; };
    return config;
}

void BM_CopyBitmap(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> bitmaps(4, std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4, 20));
    std::vector<uint8_t> target(bitmaps[0].size());
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(target.data(), bitmaps[i++ % bitmaps.size()].data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_CopyBitmap)->Unit(benchmark::kMicrosecond);

// Arguments: the fitted width and height.
void BM_WholeConversionThenScale(benchmark::State& state) {
    const auto pictures = MakePictures();
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    std::vector<uint8_t> whole(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> shown(static_cast<size_t>(w) * h * 4);
    size_t i = 0;
    for (auto _ : state) {
        const Picture& p = *pictures[i++ % pictures.size()];
        libyuv::J420ToARGB(p.y(), p.width, p.u(), p.chromaWidth(), p.v(), p.chromaWidth(), whole.data(),
                           kWidth * 4, kWidth, kHeight);
        libyuv::ARGBScale(whole.data(), kWidth * 4, kWidth, kHeight, shown.data(), w * 4, w, h,
                          libyuv::kFilterNone);
        benchmark::DoNotOptimize(shown.data());
    }
}
BENCHMARK(BM_WholeConversionThenScale)->Args({772, 434})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_ShownRowsConverted(benchmark::State& state) {
    const auto pictures = MakePictures();
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    std::vector<uint8_t> shown(static_cast<size_t>(w) * h * 4);
    PixelBuffer scratch;
    size_t i = 0;
    for (auto _ : state) {
        DrawPictureScaled(*pictures[i++ % pictures.size()], shown.data(), w * 4, w, h, scratch);
        benchmark::DoNotOptimize(shown.data());
    }
}
BENCHMARK(BM_ShownRowsConverted)->Args({772, 434})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// Argument 0: the window at its original size; 1: a window whose video area is 1920x1080 (a full-HD
// screen in fullscreen), the largest stretch a 1280x720 picture meets.
void BM_DisplayPicture(benchmark::State& state) {
    CVindrelDlg dialog(CVindrelDlg::Options{NoCamera(), {}});
    dialog.show();
    QCoreApplication::processEvents();
    if (state.range(0) == 1) {
        const QSize area = dialog.videoView()->size();
        dialog.resize(dialog.size() + QSize(1920 - area.width(), 1080 - area.height()));
        QCoreApplication::processEvents();
        if (dialog.videoView()->size() != QSize(1920, 1080)) {
            state.SkipWithError("the video area did not reach 1920x1080");
            return;
        }
    }
    const auto pictures = MakePictures();
    size_t i = 0;
    for (auto _ : state) {
        DisplayFrame(pictures[i++ % pictures.size()], &dialog);
        QCoreApplication::processEvents();
        dialog.videoView()->repaint();
    }
    state.counters["painted"] = static_cast<double>(dialog.videoView()->picturesPainted());
    state.counters["area_w"] = dialog.videoView()->width();
}
BENCHMARK(BM_DisplayPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTemporaryDir dir; // the window makes its media folder here
    QDir::setCurrent(dir.path());
    // The window finishes the unfinished recordings it finds into its media folder: never a user's into
    // this throw-away one.
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
