// Receive-thread cost and wake-ups per picture with the simulator streaming on loopback, under a hostile
// flood, and the cost of an idle receive loop (a silent camera, a TCP camera that hung up).
#include "camera/CVideoClient.h"
#include "camsim/CameraSimulator.h"
#include "platform/Sockets.h"
#include "platform/UniqueFd.h"
#include "support/FreePort.h"
#include "CpuClock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs on the receive thread: its own CPU clock and its count of voluntary context switches (each one a
// wait that ended in a wake-up) tell what the whole receive path costs.
struct ReceiveCost {
    std::atomic<int64_t> frames{0};
    std::atomic<double> firstCpu{0};
    std::atomic<double> lastCpu{0};
    std::atomic<long> firstWakeUps{0};
    std::atomic<long> lastWakeUps{0};

    static void OnFrame(PicturePtr, void* user)
    {
        auto* self = static_cast<ReceiveCost*>(user);
        const double cpu = ThreadCpuSeconds();
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        if (self->frames.fetch_add(1) == 0) {
            self->firstCpu = cpu;
            self->firstWakeUps = usage.ru_nvcsw;
        }
        self->lastCpu = cpu;
        self->lastWakeUps = usage.ru_nvcsw;
    }
    void Report(benchmark::State& state) const
    {
        const double n = static_cast<double>(frames.load());
        state.counters["frames_delivered"] = n;
        state.counters["receive_cpu_ms_per_frame"] = n > 1 ? (lastCpu - firstCpu) * 1000.0 / (n - 1) : 0.0;
        state.counters["wake_ups_per_frame"] =
            n > 1 ? static_cast<double>(lastWakeUps - firstWakeUps) / (n - 1) : 0.0;
    }
};

void StreamFor(benchmark::State& state, int family, int width, int height, bool burst = false)
{
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        camsim::SimOptions options;
        options.family = family;
        options.width = width;
        options.height = height;
        options.fps = 30;
        options.udpTargetPort = FreePort(SOCK_DGRAM);
        options.burst = burst;
        camsim::CameraSimulator simulator(options);
        if (!simulator.Start()) {
            state.SkipWithError(simulator.error().c_str());
            return;
        }
        CVideoClient client(LinkConfig::Loopback(FamilyAdapterAddress(family), simulator.commandPort(), simulator.tcpPort(),
                                                 options.udpTargetPort));
        ReceiveCost cost;
        client.pipeline.frameCallback = &ReceiveCost::OnFrame;
        client.pipeline.callbackUser = &cost;
        client.Start();
        std::this_thread::sleep_for(seconds);
        client.Stop();
        state.counters["frames_sent"] = static_cast<double>(simulator.framesSent());
        cost.Report(state);
    }
}

void BM_Family6_1280x720_30fps(benchmark::State& state) { StreamFor(state, 6, 1280, 720); }
void BM_Family6_1280x720_30fps_burst(benchmark::State& state) { StreamFor(state, 6, 1280, 720, true); }
void BM_Family8_640x480_30fps(benchmark::State& state) { StreamFor(state, 8, 640, 480); }
void BM_Family8_640x480_30fps_burst(benchmark::State& state) { StreamFor(state, 8, 640, 480, true); }
void BM_Family9_1280x720_30fps(benchmark::State& state) { StreamFor(state, 9, 1280, 720); }

// A hostile host floods the family-6 port with 21-byte datagrams, one every 300 us, while the camera
// streams: the receive thread's share of a core, and the pictures still shown each second.
void BM_Family6HostileFlood(benchmark::State& state)
{
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        camsim::SimOptions options;
        options.family = 6;
        options.width = 640;
        options.height = 480;
        options.fps = 10;
        options.udpTargetPort = FreePort(SOCK_DGRAM);
        camsim::CameraSimulator simulator(options);
        if (!simulator.Start()) {
            state.SkipWithError(simulator.error().c_str());
            return;
        }
        CVideoClient client(LinkConfig::Loopback(FamilyAdapterAddress(6), simulator.commandPort(), simulator.tcpPort(),
                                                 options.udpTargetPort));
        ReceiveCost cost;
        client.pipeline.frameCallback = &ReceiveCost::OnFrame;
        client.pipeline.callbackUser = &cost;
        client.Start();
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            // From the camera's own address: the source check cannot help, the assembler must.
            UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            const auto to = Ipv4Address("127.0.0.1", options.udpTargetPort);
            uint8_t datagram[21] = {0x80, 0x9A}; // marker set, payload type 26
            for (uint32_t i = 0; flooding; ++i) {
                datagram[2] = static_cast<uint8_t>(i >> 8);
                datagram[3] = static_cast<uint8_t>(i);
                datagram[7] = 7; // one far-off frame number for all
                ::sendto(fd.get(), datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to);
                std::this_thread::sleep_for(300us);
            }
        });
        std::this_thread::sleep_for(seconds);
        flooding = false;
        flood.join();
        client.Stop();
        cost.Report(state);
        const double span = static_cast<double>(seconds.count());
        state.counters["pictures_per_second"] = static_cast<double>(cost.frames.load()) / span;
        state.counters["receive_thread_percent_of_a_core"] = (cost.lastCpu - cost.firstCpu) / span * 100.0;
    }
}

// A TCP camera hangs up mid-stream: what the client costs while it waits for Stop.
void BM_TcpCameraHungUp(benchmark::State& state)
{
    const int family = static_cast<int>(state.range(0));
    for (auto _ : state) {
        camsim::SimOptions options;
        options.family = family;
        options.width = 320;
        options.height = 240;
        camsim::CameraSimulator simulator(options);
        if (!simulator.Start()) {
            state.SkipWithError(simulator.error().c_str());
            return;
        }
        CVideoClient client(
            LinkConfig::Loopback(FamilyAdapterAddress(family), simulator.commandPort(), simulator.tcpPort(), 1));
        client.Start();
        std::this_thread::sleep_for(1s);
        simulator.Stop();
        std::this_thread::sleep_for(200ms);
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(5s);
        const double used = ProcessCpuSeconds() - before;
        client.Stop();
        state.counters["idle_cpu_percent_of_a_core"] = used / 5.0 * 100.0;
    }
}

// The camera is silent: what the 1 ms polling loop alone costs.
void BM_IdleUdpReceiveLoop(benchmark::State& state)
{
    for (auto _ : state) {
        CVideoClient client(LinkConfig::Loopback("192.168.29.40", FreePort(SOCK_DGRAM), 1, FreePort(SOCK_DGRAM)));
        client.Start();
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(5s);
        const double used = ProcessCpuSeconds() - before;
        client.Stop();
        state.counters["idle_cpu_percent_of_a_core"] = used / 5.0 * 100.0;
    }
}

} // namespace

BENCHMARK(BM_Family6_1280x720_30fps)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Family6_1280x720_30fps_burst)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Family8_640x480_30fps)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Family8_640x480_30fps_burst)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Family9_1280x720_30fps)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Family6HostileFlood)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TcpCameraHungUp)->Arg(5)->Arg(9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleUdpReceiveLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
