/*
 * Maps each streamable camera family to an adapter address inside its camera subnet (nullptr
 * otherwise), and builds a test config whose adapter source always reports one wireless adapter.
 */
#include "camera/LinkConfig.h"

const char* FamilyAdapterAddress(int family)
{
    switch (family) {
    case 5:
        return "192.168.34.100";
    case 6:
        return "192.168.28.100";
    case 8:
        return "192.168.29.100";
    case 9:
        return "192.168.31.100";
    default:
        return nullptr;
    }
}

LinkConfig LinkConfig::Loopback(const std::string& adapterAddress, uint16_t commandPort, uint16_t tcpStreamPort,
                                uint16_t udpStreamPort)
{
    LinkConfig config;
    config.adapters = [adapterAddress]() -> std::optional<std::vector<AdapterInfo>> {
        return std::vector<AdapterInfo>{{"wlan-test", true, adapterAddress}};
    };
    config.commandPort = commandPort;
    config.tcpStreamPort = tcpStreamPort;
    config.udpStreamPort = udpStreamPort;
    // Every camera address dials loopback, so a fake camera serves each family on the given ports.
    config.route = [](const std::string&) { return std::string("127.0.0.1"); };
    return config;
}
