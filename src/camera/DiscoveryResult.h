#pragma once

#include <string>

// What the last camera search saw, so that a search that found nothing can say why.
struct DiscoveryResult {
    enum class Kind {
        NoAdapterList, // the system's adapter list could not be read
        NoWirelessAdapter,
        NoAddress,       // the wireless adapter has no IPv4 address yet
        NoCameraNetwork, // its address is in no camera's subnet
        Camera,
    };
    Kind kind = Kind::NoWirelessAdapter;
    // The wireless adapter looked at and its address; empty when there was none.
    std::string adapter;
    std::string adapterAddress;
};
