// A client connection's start (server_greeting.cpp): connected, greeted, the
// bus opened and, when asked, raw mode on, by the deadline; else closed with
// why.
#pragma once

#include <chrono>
#include <string>

#include "gateway.h"
#include "net/socketcand_client.h"
#include "net/sockets.h"

namespace simdrv {

using Steady = std::chrono::steady_clock;

struct Greeting {
    net::Socket socket = net::NO_SOCKET;
    socketcand::Client client; // holds what came after the last answer
    bool joined = false;
    std::string why;
};
Greeting greet(const ServerBus &server, bool rawMode, Steady::time_point deadline);

// Winsock's start-up, once per process; nothing to do on POSIX.
bool startSockets(std::string *error);

} // namespace simdrv
