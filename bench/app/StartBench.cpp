// How long the window's event loop stalls while Start connects to a family-9 camera that answers no
// connection request (a loopback port whose backlog is full), against the anchor of the same Start run on
// the window thread as it used to; how soon Stop cancels it; and what the status line's once-a-second update
// costs the window thread while streaming. A measured run with its own main; QT_QPA_PLATFORM=offscreen.
#include "app/CVindrelDlg.h"
#include "camera/CVideoClient.h"
#include "camsim/CameraSimulator.h"
#include "support/FreePort.h"
#include "support/SilentTcpPort.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

LinkConfig SilentFamily9(uint16_t tcpPort) {
    return LinkConfig::Loopback("192.168.31.100", FreePort(SOCK_DGRAM), tcpPort, FreePort(SOCK_DGRAM));
}

// Runs the event loop until done() holds, with a 5 ms timer; returns the largest gap between its ticks, ms.
double LargestStall(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    ticker.start(5);
    if (!QTest::qWaitFor(done, timeoutMs))
        std::fprintf(stderr, "still waiting after %d ms\n", timeoutMs);
    worst = std::max(worst, clock.nsecsElapsed() - last);
    return double(worst) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    SilentTcpPort silent;

    // Anchor: the client's Start on the window thread, as the window used to call it.
    double anchorMs = 0;
    {
        CVindrelDlg dialog(CVindrelDlg::Options{SilentFamily9(silent.port()), {}});
        dialog.show();
        QCoreApplication::processEvents();
        bool finished = false;
        QTimer::singleShot(0, [&] {
            dialog.client()->Start();
            finished = true;
        });
        anchorMs = LargestStall([&] { return finished; }, 20000);
    }

    // The window's Start, through to its failure after the six attempts.
    double startMs = 0;
    double failedAfterMs = 0;
    {
        CVindrelDlg dialog(CVindrelDlg::Options{SilentFamily9(silent.port()), {}});
        dialog.show();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        dialog.OnBnClickedStart();
        startMs = LargestStall([&] { return !dialog.connecting(); }, 20000);
        failedAfterMs = double(clock.elapsed());
    }

    // Stop during the third attempt: how long the Stop handler takes.
    double stopMs = 0;
    {
        CVindrelDlg dialog(CVindrelDlg::Options{SilentFamily9(silent.port()), {}});
        dialog.show();
        dialog.OnBnClickedStart();
        if (!QTest::qWaitFor([&] { return dialog.statusText().contains(QStringLiteral("attempt 3")); },
                             10000))
            return 1;
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        dialog.OnBnClickedStop();
        stopMs = double(clock.nsecsElapsed()) / 1e6;
    }

    // The status update while streaming 640x480 at 25 pictures a second from the simulator.
    double tickUs = 0;
    {
        const uint16_t udpPort = FreePort(SOCK_DGRAM);
        camsim::SimOptions options;
        options.family = 8;
        options.udpTargetPort = udpPort;
        camsim::CameraSimulator camera(options);
        if (!camera.Start()) {
            std::fprintf(stderr, "simulator: %s\n", camera.error().c_str());
            return 1;
        }
        CVindrelDlg dialog(CVindrelDlg::Options{
            LinkConfig::Loopback("192.168.29.100", camera.commandPort(), camera.tcpPort(), udpPort), {}});
        dialog.show();
        dialog.OnBnClickedStart();
        // Past the hold of the start's notice, so that each update really rewrites the line.
        if (!QTest::qWaitFor([&] { return dialog.statusText().startsWith(QStringLiteral("Streaming")); },
                             10000))
            return 1;
        // Pictures arrive between the updates, so each one writes new figures as the real ones do.
        constexpr int kTicks = 100;
        qint64 spent = 0;
        for (int i = 0; i < kTicks; ++i) {
            QTest::qWait(20);
            QElapsedTimer clock;
            clock.start();
            dialog.OnTimer(kStatusTimer);
            spent += clock.nsecsElapsed();
        }
        tickUs = double(spent) / 1e3 / kTicks;
        dialog.OnBnClickedStop();
    }

    std::printf("event-loop stall during Start, silent family-9 camera:\n");
    std::printf("  anchor, Start on the window thread: %8.1f ms\n", anchorMs);
    std::printf("  window's Start (connects off it):   %8.1f ms  (ratio %.4f of the anchor)\n", startMs,
                startMs / anchorMs);
    std::printf("  Start gave up, stopped buttons after %7.1f ms\n", failedAfterMs);
    std::printf("Stop during the attempts returns in %8.1f ms\n", stopMs);
    std::printf("status update while streaming: %.1f us per second of streaming (%.5f%% of the second)\n",
                tickUs, tickUs / 1e4);
    return 0;
}
