// A COMMIT whose answer never comes back: the connection to the server drops
// after the COMMIT went out. The server did commit, so a message that the
// writes were rolled back would make a user who believes it apply them twice;
// the COMMIT fails saying the outcome is not known. The connection runs
// through a relay in this process that passes the COMMIT on, waits for the
// server's answer and then drops both sides instead of handing it over.
// A COMMIT the source refused, by contrast, is reported as rolled back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

class CommitRelay {
public:
    CommitRelay(const std::string& host, int port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(a.sin_port);
        server_.sin_family = AF_INET;
        server_.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &server_.sin_addr);
        thread_ = std::thread([this] { serve(); });
    }
    ~CommitRelay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    // From now on the next COMMIT a client sends loses its answer.
    void arm() { armed_ = true; }
    bool dropped() const { return dropped_; }

private:
    static bool holdsCommit(const char* p, ssize_t n) {
        std::string s(p, static_cast<size_t>(n));
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
        return s.find("COMMIT") != std::string::npos;
    }
    void serve() {
        // Pairs of (client, server) sockets, all served by this one thread.
        std::vector<std::pair<int, int>> links;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto [c, s] : links) {
                fds.push_back({c, POLLIN, 0});
                fds.push_back({s, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            std::vector<std::pair<int, int>> kept;
            for (size_t i = 0; i < links.size(); ++i) {
                auto [c, s] = links[i];
                if (pass(fds[1 + 2 * i], c, s) && pass(fds[2 + 2 * i], s, -1, c)) kept.push_back(links[i]);
                else ::close(c), ::close(s);
            }
            links = kept;
            if (fds[0].revents & POLLIN) {
                int c = ::accept(listener_, nullptr, nullptr);
                int s = ::socket(AF_INET, SOCK_STREAM, 0);
                if (::connect(s, reinterpret_cast<sockaddr*>(&server_), sizeof server_) == 0) links.push_back({c, s});
                else ::close(c), ::close(s);
            }
        }
        for (auto [c, s] : links) ::close(c), ::close(s);
    }
    // Passes what arrived on one side to the other; false when the link ends.
    bool pass(const pollfd& p, int from, int server, int to = -1) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
        char buf[65536];
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) return false;
        if (server >= 0 && armed_ && holdsCommit(buf, n)) {
            armed_ = false;
            (void)!::write(server, buf, static_cast<size_t>(n));
            // The server's answer is read and thrown away.
            pollfd answer{server, POLLIN, 0};
            if (::poll(&answer, 1, 5000) > 0) (void)!::read(server, buf, sizeof buf);
            dropped_ = true;
            return false;
        }
        const int target = server >= 0 ? server : to;
        return ::write(target, buf, static_cast<size_t>(n)) == n;
    }

    int listener_ = -1;
    int port_ = 0;
    sockaddr_in server_{};
    std::thread thread_;
    std::atomic<bool> stop_{false}, armed_{false}, dropped_{false};
};

class CommitAnswerLost : public WriteFixture, public ::testing::WithParamInterface<Source> {
protected:
    Source source() const override { return GetParam(); }
};

TEST_P(CommitAnswerLost, TheCommitSaysTheOutcomeIsUnknown) {
    auto& cfg = testsupport::OdbcConfig::get();
    CommitRelay relay(pg() ? cfg.pgHost() : cfg.mariaHost(), std::stoi(pg() ? cfg.pgPort() : cfg.mariaPort()));
    const std::string port = std::to_string(relay.port());
    if (pg())
        cfg.addUserDsn("relay_pg" + port, {{"Driver", "PostgreSQL Unicode"}, {"Servername", "127.0.0.1"},
                                           {"Port", port}, {"Database", cfg.pgDatabaseName("ovd_writes")}});
    else
        cfg.addUserDsn("relay_maria" + port, {{"Driver", "MariaDB Unicode"}, {"SERVER", "127.0.0.1"}, {"PORT", port},
                                              {"DATABASE", cfg.mariaDatabaseName("ovd_writes")}});
    std::string connect = this->connect();
    connect.replace(connect.find("dsn=") + 4, connect.find(';', connect.find("dsn=")) - connect.find("dsn=") - 4,
                    (pg() ? "relay_pg" : "relay_maria") + port);
    db_->appendTableDef(db_->createTableDef("z_far", 131072, pg() ? "public.ITEMS" : "ITEMS", connect));
    allowWrites();
    ASSERT_EQ(run("BEGIN; UPDATE z_far SET name = 'sent' WHERE id = 1"), "");
    relay.arm();
    std::string commit = run("COMMIT");
    EXPECT_TRUE(relay.dropped());
    EXPECT_TRUE(contains(commit, "may or may not have committed")) << commit;
    EXPECT_TRUE(contains(commit, "Check the rows at the data source")) << commit;
    EXPECT_FALSE(contains(commit, "rolled")) << commit;
    run("ROLLBACK");
    // The server had committed: "rolled back" would have been false.
    EXPECT_EQ(atSource("SELECT name FROM " + at("ITEMS") + " WHERE id = 1"), (Lines{"sent"}));
    // The next transaction gets a new connection and works.
    EXPECT_EQ(run("UPDATE z_far SET name = 'next' WHERE id = 2"), "");
    EXPECT_EQ(atSource("SELECT name FROM " + at("ITEMS") + " WHERE id = 2"), (Lines{"next"}));
}

// A COMMIT the source refused and answered: that is a rollback, and it says so.
class CommitRefused : public WriteFixture {
protected:
    Source source() const override { return Source::PostgreSQL; }
};

TEST_F(CommitRefused, SaysTheSourceRolledBack) {
    testsupport::OdbcConfig::get().runPostgresSql(
        "ovd_writes", "DROP TABLE IF EXISTS \"LATE\"; CREATE TABLE \"LATE\"(id INTEGER PRIMARY KEY, u INTEGER "
                      "UNIQUE DEFERRABLE INITIALLY DEFERRED); INSERT INTO \"LATE\" VALUES (1, 1), (2, 2);");
    link("LATE");
    allowWrites();
    ASSERT_EQ(run("BEGIN; UPDATE z_LATE SET u = 1 WHERE id = 2"), "");
    std::string commit = run("COMMIT");
    EXPECT_TRUE(contains(commit, "rolled this transaction back")) << commit;
    EXPECT_TRUE(contains(commit, "COMMIT failed")) << commit;
    run("ROLLBACK");
    EXPECT_EQ(atSource("SELECT u FROM \"LATE\" ORDER BY id"), (Lines{"1", "2"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, CommitAnswerLost, ::testing::Values(Source::PostgreSQL, Source::MariaDB),
                         sourceName);

}  // namespace
}  // namespace ovd::engine::testing
