/*
 * Reduces a Host header to a bare name with HostName, and checks it against names that HostCheck
 * gathers once at construction. Those names are localhost, this computer's name and its .local
 * form, the listen address and the user's names. All of them pass through HostName, so both sides
 * are compared in one form. Allows takes any IP address, and otherwise only a listed name.
 */
#include "serve/HostCheck.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace {

bool IsIpAddress(const std::string& name)
{
    std::array<unsigned char, 16> bytes{};
    // One 16-byte buffer holds either form: IPv4 is tried first, then IPv6.
    return inet_pton(AF_INET, name.c_str(), bytes.data()) == 1 || inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1;
}

bool IsPort(std::string_view text)
{
    // One to five digits and nothing else: "8080" passes, while "" and "80a" fail.
    return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
               return c >= '0' && c <= '9';
           });
}

} // namespace

std::string HostName(std::string_view host)
{
    std::string_view name = host;
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close == std::string_view::npos)
            return {};
        const std::string_view rest = host.substr(close + 1);
        // After the closing bracket only nothing or a port may follow: "[::1]:8080" gives "::1",
        // and "[::1]x" gives empty.
        if (!rest.empty() && !(rest.starts_with(':') && IsPort(rest.substr(1))))
            return {};
        name = host.substr(1, close - 1);
    } else if (const size_t colon = host.find(':');
               colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        // One colon: name and port. More: an IPv6 address without its brackets, taken whole.
        if (!IsPort(host.substr(colon + 1)))
            return {};
        name = host.substr(0, colon);
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.ends_with('.'))
        lower.pop_back();
    return lower;
}

HostCheck::HostCheck(const std::string& listen, const std::vector<std::string>& allowed)
{
    names_.push_back("localhost");
    // What this computer calls itself, and its name on the local network (mDNS), as a phone would use.
    std::array<char, 256> own{};
    // Passing the size less one keeps the zeroed array terminated even when a long name is cut.
    if (::gethostname(own.data(), own.size() - 1) == 0 && own[0] != '\0') {
        const std::string name = HostName(own.data());
        names_.push_back(name);
        if (!name.ends_with(".local"))
            names_.push_back(name + ".local");
    }
    if (!listen.empty())
        names_.push_back(HostName(listen.find(':') != std::string::npos ? "[" + listen + "]" : listen));
    for (const std::string& name : allowed)
        names_.push_back(HostName(name));
    // Names that HostName refused come out empty and are dropped here.
    std::erase(names_, std::string());
}

bool HostCheck::Allows(std::string_view host) const
{
    if (host.empty())
        return true;
    const std::string name = HostName(host);
    if (name.empty())
        return false;
    return IsIpAddress(name) || std::find(names_.begin(), names_.end(), name) != names_.end();
}
