#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names a request may give for this server in its Host header. A page of another site whose name the
// site has made point at this computer (DNS rebinding) names that site, and is refused; so is any name the
// user has not allowed. An IP address is always this server's: no site can rebind an address.
class HostCheck {
  public:
    // listen: the address served on (empty: loopback only); allowed: names the user added.
    HostCheck(const std::string& listen, const std::vector<std::string>& allowed);

    // host as the Host header gives it, with or without a port. An empty one (a player that sends none,
    // HTTP/1.0) is allowed: browsers always send one.
    bool Allows(std::string_view host) const;

  private:
    std::vector<std::string> names_; // lower case, without a trailing dot
};

// A Host header's name: without the port and the brackets of an IPv6 address, in lower case, without a
// trailing dot; empty when it is not one.
std::string HostName(std::string_view host);
