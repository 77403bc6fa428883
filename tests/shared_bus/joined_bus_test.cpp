// A bench bus joined to servers of the test's own on 127.0.0.1, each of them
// a server that a host may meet: one that floods it with frames, one that
// sends garbage, one that never reads, and greetings of every kind. Through
// each the host stays alive and within its memory, and its own two channels
// on the joined bus go on carrying frames between them. Then what crosses a
// join: error frames, length codes above 8, the server's refusals, and a
// port's close over a server that reads nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ncd.h"
#include "net/socket_options.h"
#include "net/server_sockets.h"
#include "sim_fixture.h"
#include "simdrv.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto GENEROUS = std::chrono::seconds(15);
// Greetings that the test's servers finished.
std::atomic<int> greeted{0};

// One connection as the test's server holds it.
class Peer {
public:
    Peer(net::Socket s, const std::atomic<bool> &stop) : socket_(s), stop_(stop) {}
    bool over() const { return stop_ || closed_; }
    // All of text, as the socket takes it.
    void say(const std::string &text)
    {
        std::string rest = text;
        while (!over() && !rest.empty()) {
            if (!net::flush(socket_, &rest)) {
                closed_ = true;
                return;
            }
            if (!rest.empty())
                wait(false, true);
        }
    }
    // Reads until what the host sent holds `message`.
    bool expect(const std::string &message)
    {
        const auto deadline = Clock::now() + GENEROUS;
        while (!over() && heard_.find(message) == std::string::npos && Clock::now() < deadline)
            hear();
        const size_t at = heard_.find(message);
        if (at == std::string::npos)
            return false;
        heard_.erase(0, at + message.size());
        return true;
    }
    // Whatever comes, a while.
    void hear()
    {
        wait(true, false);
        char buffer[4096];
        const long n = net::receive(socket_, buffer, sizeof buffer);
        if (n == 0 || n == net::FAILED)
            closed_ = true;
        else if (n > 0)
            heard_.append(buffer, static_cast<size_t>(n));
        if (heard_.size() > 64 * 1024) // the server's own memory stays small too
            heard_.erase(0, heard_.size() - 1024);
    }
    // The greeting as the protocol has it.
    bool greet()
    {
        say("< hi >");
        if (!expect("< open can0 >"))
            return false;
        say("< ok >");
        if (!expect("< rawmode >"))
            return false;
        say("< ok >");
        ++greeted;
        return true;
    }
    const std::string &heard() const { return heard_; }

private:
    void wait(bool read, bool write)
    {
        net::Waiter w;
        w.add(socket_, read, write);
        w.wait(20);
    }
    net::Socket socket_;
    const std::atomic<bool> &stop_;
    bool closed_ = false;
    std::string heard_;
};

// A server on 127.0.0.1 that plays `act` on each connection it accepts, one
// after the other, on a thread of its own, until it is destroyed.
class TestServer {
public:
    using Act = std::function<void(Peer &)>;
    explicit TestServer(Act act, int receiveBuffer = 0) : act_(std::move(act))
    {
        std::string error;
        EXPECT_TRUE(net::start(&error)) << error;
        listener_ = net::listenTcp(0x7F000001, 0, &port_, &error);
        EXPECT_NE(listener_, net::NO_SOCKET) << error;
        if (receiveBuffer) // accepted sockets take it from the listener
            setReceiveBuffer(receiveBuffer);
        thread_ = std::thread([this] { run(); });
    }
    ~TestServer()
    {
        stop_ = true;
        thread_.join();
        net::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    void setReceiveBuffer(int bytes)
    {
#ifdef _WIN32
        const SOCKET s = static_cast<SOCKET>(listener_);
#else
        const int s = static_cast<int>(listener_);
#endif
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes);
    }
    void run()
    {
        net::Waiter w;
        while (!stop_) {
            w.clear();
            w.add(listener_, true, false);
            w.wait(20);
            std::string peer, error;
            const net::Socket s = net::accept(listener_, &peer, &error);
            if (s == net::NO_SOCKET)
                continue;
            Peer p(s, stop_);
            act_(p);
            net::close(s);
        }
    }
    Act act_;
    net::Socket listener_ = net::NO_SOCKET;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Kilobytes the process holds in memory; 0 where that cannot be read, or
// where the sanitizer's quarantine holds freed memory as well.
long residentKb()
{
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
#endif
    return 0;
}

VcanEvent frameOf(uint32_t id, uint8_t dlc)
{
    VcanEvent e;
    std::memset(&e, 0, sizeof e);
    e.tag = VCAN_TX_MSG;
    e.payload.msg.id = id;
    e.payload.msg.dlc = dlc;
    for (int i = 0; i < 8; i++)
        e.payload.msg.data[i] = static_cast<uint8_t>(i + 1);
    return e;
}

// The host: this process, its bench's bus 0 (two channels) joined to the
// test's server, one port on both channels that takes `id` only.
class JoinedBus : public SimTest {
protected:
    void join(uint16_t port, uint32_t id = LOCAL)
    {
        const std::string bench =
            "driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=2\nbus 0 server=127.0.0.1:" + std::to_string(port) +
            "/can0\n";
        ASSERT_EQ(simdrv_load_bench(bench.c_str(), "joined.bench"), 1) << simdrv_bench_error();
        ASSERT_EQ(simdrv_set_realtime(1), 1);
        ASSERT_EQ(ncdOpenDriver(), VSUCCESS);
        uint32_t granted = 0;
        ASSERT_EQ(ncdOpenPort(&port_, "joined", 0x3, 0x3, &granted, 1024), VSUCCESS);
        const VcanAcceptance only = {id, 0x7FF};
        ASSERT_EQ(ncdSetChannelAcceptance(port_, 0x3, &only), VSUCCESS);
        ASSERT_EQ(ncdActivateChannel(port_, 0x3), VSUCCESS);
    }
    void TearDown() override
    {
        if (port_ >= 0)
            ncdClosePort(port_);
        port_ = -1;
        ncdCloseDriver();
        simdrv_reset(); // the server goes after the connection to it
    }

    // A burst of the first channel's, then a frame that reaches the second
    // within a generous time (the transmit queue may be held full by a
    // server meanwhile).
    bool localFrameArrives()
    {
        const VcanEvent f = frameOf(LOCAL, 8);
        for (int i = 0; i < 100; i++)
            ncdTransmit(port_, 0x1, &f);
        const auto deadline = Clock::now() + GENEROUS;
        NcdStatus s;
        while ((s = ncdTransmit(port_, 0x1, &f)) == VERR_QUEUE_IS_FULL && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (s != VSUCCESS)
            return false;
        return received([](const VcanEvent &e) {
            return e.chanIndex == 1 && !(e.payload.msg.flags & VCAN_TX) && e.payload.msg.id == LOCAL;
        });
    }
    template <class Match> bool received(Match match, VcanEvent *got = nullptr)
    {
        const auto deadline = Clock::now() + GENEROUS;
        while (Clock::now() < deadline) {
            VcanEvent e;
            int32_t n = 1;
            if (ncdReceive(port_, 0, 0, &n, &e) == VSUCCESS && n == 1) {
                if (e.tag == VCAN_RX_MSG && match(e)) {
                    if (got)
                        *got = e;
                    return true;
                }
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static bool saidNotJoined(uint16_t port)
    {
        return tracePrefixCount("mirvak_pellox: bus 0: not joined to the server's bus 127.0.0.1:" +
                                std::to_string(port)) > 0;
    }
    template <class Condition> static bool eventually(Condition holds)
    {
        const auto deadline = Clock::now() + GENEROUS;
        while (!holds() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return holds();
    }

    static constexpr uint32_t LOCAL = 0x7A;
    int32_t port_ = -1;
};

// A stretch of frames 123, as fast as the socket takes them.
void flood(Peer &p)
{
    std::string block;
    while (block.size() < 64 * 1024)
        block += "< frame 123 1.000000 0102030405060708 >";
    while (!p.over())
        p.say(block);
}

struct Hostile {
    const char *name;
    TestServer::Act act;
    bool joins;        // the host is joined while it plays
    int receiveBuffer; // the server's, 0: the system's
    int seconds;       // of play
    const char *why;   // the host says, when the server fails it
};

const Hostile HOSTILE[] = {
    {"flood", [](Peer &p) { p.greet() ? flood(p) : void(); }, true, 0, 3, nullptr},
    {"garbage",
     [](Peer &p) {
         if (!p.greet())
             return;
         std::string junk;
         for (int i = 0; i < 4096; i++)
             junk += static_cast<char>((i * 7919) % 256);
         while (!p.over()) // strays, broken and over-long messages: the host closes and comes again
             p.say("< frame 123 x >< what >\x1b[2J< frame 1 1.0 >" + junk + "<" + std::string(300, 'a'));
     },
     true, 0, 3, "a message longer than 256 characters"},
    {"never reading",
     [](Peer &p) {
         if (p.greet())
             while (!p.over())
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
     },
     true, 4096, 7, "the server took nothing for 5 s"},
    {"bare ok", [](Peer &p) { p.say("< ok >"), p.hear(); }, false, 0, 2, "the server said 'ok' in its greeting"},
    {"hi and then silence",
     [](Peer &p) {
         p.say("< hi >");
         while (!p.over())
             p.hear();
     },
     false, 0, 2, "no answer in time"},
    {"no raw mode",
     [](Peer &p) {
         p.say("< hi >");
         if (p.expect("< open can0 >"))
             p.say("< ok >");
         if (p.expect("< rawmode >"))
             p.say("< error no raw mode here >");
         p.hear();
     },
     false, 0, 2, "the server answered: no raw mode here"},
    {"greeting in pieces",
     [](Peer &p) {
         for (const std::string &part : {std::string("<"), std::string(" h"), std::string("i >")}) {
             p.say(part);
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         if (p.expect("< open can0 >"))
             p.say("< ok >");
         if (p.expect("< rawmode >"))
             p.say("< ok >"), ++greeted;
         while (!p.over())
             p.hear();
     },
     true, 0, 3, nullptr},
};

TEST_F(JoinedBus, AHostileServerLeavesTheHostAliveWithinItsMemoryAndItsBusGoingOn)
{
    for (const Hostile &h : HOSTILE) {
        SCOPED_TRACE(h.name);
        TestServer server(h.act, h.receiveBuffer);
        clearTrace();
        greeted = 0;
        join(server.port());
        const long before = residentKb();
        long most = before;
        // Long enough for an unbounded reader to grow by hundreds of
        // megabytes, and for a server that reads nothing to count as gone.
        const auto until = Clock::now() + std::chrono::seconds(h.seconds);
        int carried = 0;
        while (Clock::now() < until) {
            carried += localFrameArrives();
            most = std::max(most, residentKb());
        }
        EXPECT_GE(carried, 5);
        EXPECT_LT(most - before, 16 * 1024) << "kilobytes grown";
        if (h.why) {
            bool said = false;
            for (const std::string &line : trace())
                said = said || line.find(h.why) != std::string::npos;
            EXPECT_TRUE(said) << h.why;
        }
        if (h.joins) {
            EXPECT_GE(greeted, 1);
        } else {
            EXPECT_TRUE(saidNotJoined(server.port()));
            EXPECT_GT(simdrv_joined_bus_dropped(0), 0) << "the frames for the server are counted";
        }
        TearDown();
        SetUp();
    }
}

TEST_F(JoinedBus, ErrorFramesAndLongLengthCodesCrossTheJoin)
{
    TestServer server([](Peer &p) {
        if (!p.greet())
            return;
        p.expect("< send 07A 8 01 02 03 04 05 06 07 08 >"); // sent with length code 12
        p.expect("< sendrtr 07A 8 >");                      // asked with length code 15
        p.say("< error 00000004 1.000000  >< rtr 07A 1.000000 8 >< frame 07A 1.000000 0102030405060708 >");
        while (!p.over())
            p.hear();
    });
    join(server.port());
    VcanEvent wide = frameOf(LOCAL, 12), remote = frameOf(LOCAL, 15);
    remote.payload.msg.flags = VCAN_REMOTE_FRAME;
    ASSERT_EQ(ncdTransmit(port_, 0x1, &wide), VSUCCESS);
    ASSERT_EQ(ncdTransmit(port_, 0x1, &remote), VSUCCESS);
    VcanEvent got;
    const auto fromServer = [](const VcanEvent &e) { return e.chanIndex == 0 && !(e.payload.msg.flags & VCAN_TX); };
    ASSERT_TRUE(received(fromServer, &got));
    EXPECT_EQ(got.payload.msg.flags, VCAN_ERROR_FRAME);
    EXPECT_EQ(got.payload.errorFrame.type, 4u);
    ASSERT_TRUE(received(fromServer, &got));
    EXPECT_EQ(got.payload.msg.flags, VCAN_REMOTE_FRAME);
    EXPECT_EQ(got.payload.msg.dlc, 8);
    ASSERT_TRUE(received(fromServer, &got));
    EXPECT_EQ(got.payload.msg.dlc, 8);
    EXPECT_EQ(simdrv_joined_bus_dropped(0), 0);
}

TEST_F(JoinedBus, WhatTheServerRefusesIsCountedAndSaidOnce)
{
    TestServer server([](Peer &p) {
        if (!p.greet())
            return;
        for (int i = 0; i < 3 && p.expect("< send "); i++)
            p.say("< error the frame is not sent: the transmit queue is full >");
        while (!p.over())
            p.hear();
    });
    join(server.port());
    const VcanEvent f = frameOf(LOCAL, 1);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(ncdTransmit(port_, 0x1, &f), VSUCCESS);
    EXPECT_TRUE(eventually([] { return simdrv_joined_bus_dropped(0) == 3; })) << simdrv_joined_bus_dropped(0);
    EXPECT_EQ(tracePrefixCount("mirvak_pellox: bus 0: the server's bus 127.0.0.1:" + std::to_string(server.port()) +
                               "/can0 refused a frame ('the frame is not sent: the transmit queue is full')"),
              1);
}

TEST_F(JoinedBus, APortClosesWithinOneWaitAndWhatNeverWentOutIsCounted)
{
    TestServer server(
        [](Peer &p) {
            if (p.greet())
                while (!p.over())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        4096);
    // An ideal wire: the server's backlog, not the bus, holds the sender back.
    const std::string bench = "driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=4\nbus 0 server=127.0.0.1:" +
                              std::to_string(server.port()) + "/can0\nbus 0 ideal\n";
    ASSERT_EQ(simdrv_load_bench(bench.c_str(), "joined.bench"), 1) << simdrv_bench_error();
    ASSERT_EQ(simdrv_set_realtime(1), 1);
    ASSERT_EQ(ncdOpenDriver(), VSUCCESS);
    uint32_t granted = 0;
    ASSERT_EQ(ncdOpenPort(&port_, "joined", 0xF, 0xF, &granted, 1024), VSUCCESS);
    ASSERT_EQ(ncdActivateChannel(port_, 0xF), VSUCCESS);
    // Until the server's backlog holds the sender back.
    const VcanEvent f = frameOf(LOCAL, 8);
    int sent = 0;
    while (ncdTransmit(port_, 0x1, &f) == VSUCCESS)
        ++sent;
    const auto start = Clock::now();
    EXPECT_EQ(ncdClosePort(port_), VSUCCESS);
    port_ = -1;
    // Four channels, one wait of a second for all: not four.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    const int64_t before = simdrv_joined_bus_dropped(0);
    simdrv_reset();
    EXPECT_EQ(before, 0);
    EXPECT_EQ(tracePrefixCount("mirvak_pellox: bus 0: "), 2) << "what was dropped as the driver stopped, and in all";
    int dropped = 0;
    for (const std::string &line : trace())
        std::sscanf(line.c_str(), "mirvak_pellox: bus 0: %d frames for the server's bus %*s dropped as", &dropped);
    EXPECT_GT(dropped, 0);
    EXPECT_LE(dropped, sent);
}

} // namespace
