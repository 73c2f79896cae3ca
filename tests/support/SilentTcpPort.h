#pragma once

#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// A port on 127.0.0.1 that answers no connection request, like a camera that is on the network but
// silent: it listens with a backlog of zero that two connections of its own already fill, so the kernel
// drops every further request and a connect waits until it gives up. port 0 picks a free one; a given one
// may be a port a camera just left.
class SilentTcpPort {
  public:
    explicit SilentTcpPort(uint16_t port = 0)
    {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int reuse = 1;
        ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 2; ++i) {
            UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(std::move(filler));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    uint16_t port() const { return port_; }

  private:
    UniqueFd listener_;
    std::vector<UniqueFd> fillers_;
    uint16_t port_ = 0;
};
