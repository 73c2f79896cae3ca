// GUI-thread cost of one displayed 1280x720 picture: the hand-over from DisplayFrame, the queued call and
// the fitted, nearest-neighbour scaling (once per picture) and paint into the video area, at the original size and into 1920x1080.
// Anchor: one plain copy of the same bitmap.
// Run with QT_QPA_PLATFORM=offscreen.
#include "app/CVindrelDlg.h"
#include "app/MyCStatic.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<BitmapPtr> MakePictures() {
    std::vector<BitmapPtr> pictures;
    for (int i = 0; i < 4; ++i) {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = kWidth;
        bitmap->height = kHeight;
        bitmap->pixels.assign(static_cast<size_t>(kWidth) * kHeight * 4, static_cast<uint8_t>(40 * i + 20));
        pictures.push_back(std::move(bitmap));
    }
    return pictures;
}

LinkConfig NoCamera() {
    LinkConfig config;
    config.adapters = []() -> std::optional<std::vector<AdapterInfo>> { return std::vector<AdapterInfo>{}; };
    return config;
}

void BM_CopyBitmap(benchmark::State& state) {
    const auto pictures = MakePictures();
    std::vector<uint8_t> target(pictures[0]->pixels.size());
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(target.data(), pictures[i++ % pictures.size()]->pixels.data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_CopyBitmap)->Unit(benchmark::kMicrosecond);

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
