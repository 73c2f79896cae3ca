/*
 * Starts a camera simulator on loopback and says how to reach it. PickDemoUdpPort finds a UDP
 * port, and Start hands that port to the simulator as the target for its UDP traffic. Link then
 * joins the simulator's command and TCP ports with that UDP port into a loopback LinkConfig. Link
 * gives an empty config until a Start has succeeded.
 */
#include "station/DemoCamera.h"

#include "camsim/CameraSimulator.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr uint16_t kCameraUdpPort = 10900;
constexpr char kDemoAdapterAddress[] = "192.168.29.100";

// Binds a UDP socket on every local address at port (0: any) and returns the port it got, 0 on failure.
uint16_t TryUdpPort(uint16_t port) {
    // Binding to INADDR_ANY probes the port on every local address, so it counts as free only if
    // no local socket holds it anywhere.
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 0;
    // getsockname reads back the port the socket actually got, which is the only way to learn it
    // when port 0 let the system choose.
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

uint16_t PickDemoUdpPort() {
    // A nonzero result means the usual port bound. Otherwise the fallback asks for port 0, and a
    // result of 0 from both probes reaches Start as failure.
    if (const uint16_t port = TryUdpPort(kCameraUdpPort))
        return port;
    return TryUdpPort(0);
}

DemoCamera::DemoCamera() = default;
DemoCamera::~DemoCamera() = default;

bool DemoCamera::Start() {
    m_udpPort = PickDemoUdpPort();
    if (m_udpPort == 0)
        return false;
    camsim::SimOptions options;
    options.family = 8;
    options.width = 640;
    options.height = 480;
    options.fps = 25;
    options.udpTargetPort = m_udpPort;
    m_simulator = std::make_unique<camsim::CameraSimulator>(options);
    // When the simulator fails to start it is dropped, so Link keeps returning an empty config
    // instead of ports from a simulator that is not running.
    if (!m_simulator->Start()) {
        m_simulator.reset();
        return false;
    }
    return true;
}

LinkConfig DemoCamera::Link() const {
    if (!m_simulator)
        return LinkConfig{};
    return LinkConfig::Loopback(kDemoAdapterAddress, m_simulator->commandPort(), m_simulator->tcpPort(),
                                m_udpPort);
}
