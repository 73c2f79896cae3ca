/*
 * Checks the --camera and --family values given on the command line and builds a LinkConfig whose
 * discovery and route both point at that one host.
 */
#include "station/CameraChoice.h"

#include <arpa/inet.h>

#include <charconv>

bool IsIpv4Address(const std::string& text) {
    in_addr address{};
    // inet_pton returns 1 only for a complete dotted IPv4 address.
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsStreamableFamily(int family) {
    return FamilyAdapterAddress(family) != nullptr;
}

bool ParseFamily(const std::string& text, int& family) {
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts neither a leading '+' nor spaces, and the end check rejects trailing text
    // such as "9x"; on any failure, family is left unchanged.
    if (ec != std::errc() || end != text.data() + text.size() || !IsStreamableFamily(value))
        return false;
    family = value;
    return true;
}

LinkConfig FixedCameraConfig(const std::string& host, int family) {
    LinkConfig config;
    const char* adapter = FamilyAdapterAddress(family);
    const std::string adapterAddress = adapter ? adapter : "";
    // The lambda keeps its own copy of the address; a family with none yields an empty adapter
    // list.
    config.adapters = [adapterAddress]() -> std::optional<std::vector<AdapterInfo>> {
        if (adapterAddress.empty())
            return std::vector<AdapterInfo>{};
        return std::vector<AdapterInfo>{{"camera", true, adapterAddress}};
    };
    // Every route returns host, whatever is asked for.
    config.route = [host](const std::string&) { return host; };
    config.namedCamera = host;
    return config;
}
