// The whole program's CPU per shown picture: the real window on the offscreen platform streams from the
// camera simulator, which runs as a process of its own so that its JPEG encoding is not counted. Prints
// the process's CPU share of one core, the pictures shown per second and the CPU per picture.
// Also prints the process's peak memory, so that a hostile camera can be set beside a normal one: options
// after SECONDS go to the simulator (--junk-units, --size 8192x8192 --fps 5, ...).
//   bench_app_whole [FAMILY [WxH [SECONDS [SIMULATOR OPTIONS...]]]]     defaults: 9 1280x720 30; 25 pictures per second
#include "app/CVindrelDlg.h"
#include "support/FreePort.h"

#include "CpuClock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Peak resident memory of this process so far, in MB (VmHWM).
double PeakMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int family = argc > 1 ? std::atoi(argv[1]) : 9;
    const QString size = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("1280x720");
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    qputenv("XDG_STATE_HOME", (dir.path() + QStringLiteral("/state")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());

    const uint16_t commandPort = FreePort(SOCK_DGRAM);
    const uint16_t tcpPort = FreePort(SOCK_STREAM);
    const uint16_t udpPort = FreePort(SOCK_DGRAM);
    QStringList simulator{QStringLiteral("--family"), QString::number(family), QStringLiteral("--size"), size,
                          QStringLiteral("--fps"), QStringLiteral("25"), QStringLiteral("--command-port"),
                          QString::number(commandPort), QStringLiteral("--tcp-port"), QString::number(tcpPort),
                          QStringLiteral("--udp-port"), QString::number(udpPort)};
    for (int i = 4; i < argc; ++i)
        simulator << QString::fromLocal8Bit(argv[i]);
    QProcess camera;
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(QStringLiteral(VINDREL_CAMSIM_BINARY), simulator);
    if (!camera.waitForStarted(5000)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    QTest::qWait(500);

    {
        CVindrelDlg dialog(
            CVindrelDlg::Options{LinkConfig::Loopback(FamilyAdapterAddress(family), commandPort, tcpPort, udpPort), {}});
        dialog.show();
        dialog.OnBnClickedStart();
        // A hostile camera may never give a picture: its cost is measured all the same.
        if (!QTest::qWaitFor([&] { return dialog.picturesReceived() > 25; }, argc > 4 ? 3000 : 20000) &&
            argc <= 4) {
            std::fprintf(stderr, "no pictures from the simulator\n");
            return 1;
        }
        const uint64_t picturesStart = dialog.picturesReceived();
        const double cpuStart = ProcessCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(seconds * 1000);
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = ProcessCpuSeconds() - cpuStart;
        const double pictures = double(dialog.picturesReceived() - picturesStart);
        dialog.OnBnClickedStop();
        std::printf("family %d %s%s, %.0f s: %.1f pictures/s shown, process CPU %.1f%% of a core, "
                    "%.2f ms CPU per picture, peak memory %.0f MB\n",
                    family, qPrintable(size), argc > 4 ? " (with simulator options)" : "", wall, pictures / wall,
                    100.0 * cpu / wall, pictures > 0 ? 1e3 * cpu / pictures : 0.0, PeakMegabytes());
        std::printf("status line: %s\n", qPrintable(dialog.statusText()));
    }
    camera.terminate();
    camera.waitForFinished(5000);
    return 0;
}
