#pragma once

#include "platform/Adapters.h"

#include <cstdint>
#include <functional>
#include <string>

// An adapter address on the camera network of a streamable family (5, 6, 8, 9), as discovery would find
// it on a PC that joined that camera's Wi-Fi; nullptr for any other family.
const char* FamilyAdapterAddress(int family);

// Where the camera link looks and dials. The default is the real system; tests and the demo give a
// fake wireless adapter and a route to loopback so that discovery still runs the real table.
struct LinkConfig {
    AdapterSource adapters = SystemAdapters;
    uint16_t commandPort = 20000; // camera's UDP command port
    uint16_t tcpStreamPort = 8080; // camera's TCP stream port (families 5 and 9)
    uint16_t udpStreamPort = 10900; // our UDP port for families 6 and 8
    // Maps a camera address to the address actually dialled; empty means the identity.
    std::function<std::string(const std::string&)> route;
    // The address the user named for the camera (--camera HOST); empty when discovery finds it. What the
    // programs tell says this address, the one dialled, not the family's usual one.
    std::string namedCamera;

    std::string Dial(const std::string& cameraAddress) const { return route ? route(cameraAddress) : cameraAddress; }

    // A config that sends everything to 127.0.0.1 and finds one wireless adapter at adapterAddress.
    static LinkConfig Loopback(const std::string& adapterAddress, uint16_t commandPort, uint16_t tcpStreamPort,
                               uint16_t udpStreamPort);
};
