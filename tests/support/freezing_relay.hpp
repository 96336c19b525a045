// A relay in front of a test server that freezes for good once the client
// sends a given text: for runs whose source stops answering mid-way.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ovd::testsupport {

// A relay in front of the PostgreSQL test server that freezes for good once
// the client sends a given text: the server then looks like a process that
// stopped mid-run (its connections stay open, nothing answers, keepalives
// still succeed).
class FreezingRelay {
public:
    FreezingRelay(const std::string& host, int port, std::string trigger) : trigger_(std::move(trigger)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = ntohs(a.sin_port);
        server_.sin_family = AF_INET;
        server_.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &server_.sin_addr);
        thread_ = std::thread([this] { loop(); });
    }
    ~FreezingRelay() {
        done_ = true;
        thread_.join();
        for (int fd : fds_) ::close(fd);
        ::close(listen_);
    }
    int port() const { return port_; }
    bool frozen() const { return frozen_; }

private:
    void loop() {
        std::vector<std::pair<int, int>> pairs;  // client, server
        while (!done_) {
            std::vector<pollfd> polls{{listen_, POLLIN, 0}};
            if (!frozen_)
                for (auto [c, sv] : pairs) polls.insert(polls.end(), {{c, POLLIN, 0}, {sv, POLLIN, 0}});
            if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
            if (polls[0].revents & POLLIN) {
                int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                int sv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (c >= 0 && sv >= 0 && ::connect(sv, reinterpret_cast<sockaddr*>(&server_), sizeof server_) == 0) {
                    pairs.emplace_back(c, sv);
                    fds_.insert(fds_.end(), {c, sv});
                }
            }
            for (size_t i = 1; i < polls.size() && !frozen_; ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
                const auto& pair = pairs[(i - 1) / 2];
                const bool fromClient = (i - 1) % 2 == 0;
                char buf[65536];
                const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                if (fromClient && std::string_view(buf, static_cast<size_t>(n)).find(trigger_) != std::string_view::npos) {
                    frozen_ = true;  // this and everything after stays unanswered
                    break;
                }
                if (::write(fromClient ? pair.second : pair.first, buf, static_cast<size_t>(n)) != n) continue;
            }
        }
    }

    std::string trigger_;
    int listen_ = -1, port_ = 0;
    sockaddr_in server_{};
    std::vector<int> fds_;
    std::atomic<bool> done_{false}, frozen_{false};
    std::thread thread_;
};

}  // namespace ovd::testsupport
