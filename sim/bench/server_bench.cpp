// The bench that MIRVAK_PELLOX_BENCH=socketcand://HOST:PORT names: as many
// channels as the server has buses. The protocol has no list of buses, so
// the driver asks the server to open can0, can1, ... until it refuses one;
// the asking is bounded in time, as it holds up the library's load.
#include <atomic>

#include "driver/driver.h"
#include "gateway/gateway.h"
#include "driver/host_lines.h"
#include "net/address.h"

namespace simdrv {

namespace {

constexpr int MAX_BUSES = 26; // the channels of one card
constexpr int ASKING_MS = 2000;

// Once per process, however often a bench is made of the server.
std::atomic<bool> toldAbsent{false};

} // namespace

std::string serverBench(uint32_t address, uint16_t port)
{
    // Without an answer the bench's one bus says why.
    const int buses = countServerBuses(address, port, MAX_BUSES, ASKING_MS);
    const std::string server = net::addressText(address) + ":" + std::to_string(port);
    // The channel table is made once, as the library loads: a server that
    // comes later gets no more channels in this process.
    if (!buses && !toldAbsent.exchange(true))
        tellHost("mirvak_pellox: no socketcand server answered at " + server +
                 " as the library loaded: this process has one channel, can0, joined to the server's can0, for as "
                 "long as it runs; start the server first to have a channel for each of its buses\n");
    std::string text = "driver MVKA maxcards=1 timers=1\n"
                       "card MVKA 0 hwtype=59 hwindex=0 channels=" +
                       std::to_string(buses ? buses : 1) + " firmware=1.30.182\n";
    for (int b = 0; b < (buses ? buses : 1); ++b) {
        const std::string name = "can" + std::to_string(b);
        text += "channel MVKA0" + std::string(1, static_cast<char>('a' + b)) + " name=" + name +
                " bus=" + std::to_string(b) + "\n";
        text += "bus " + std::to_string(b) + " server=" + server + "/" + name + "\n";
    }
    return text;
}

} // namespace simdrv
