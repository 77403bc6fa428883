// candrv serve: the bench's channels to socketcand clients (python-can,
// Kayak, socketcand's own tools) over TCP.
#include <cstdio>

#include "commands.h"
#include "serve_server.h"
#include "session.h"

namespace candrv {

namespace {

// HOST:PORT, or HOST alone when a default port is given.
void parseHostPort(const std::string &text, bool portNeeded, uint32_t *address, uint16_t *port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos && portNeeded)
        throw UsageError("'" + text + "' is not HOST:PORT");
    // Without a colon the length is npos, and substr takes the whole text as the host.
    const std::string host = text.substr(0, colon);
    if (!net::parseAddress(host, address))
        throw UsageError("'" + host + "' is not an IPv4 address");
    // With no colon, *port keeps the value the caller put there, which is how a default port
    // survives.
    if (colon != std::string::npos) {
        // Held in 32 bits until it is checked: cut to 16 bits first, 65536 would pass as port 0.
        // Port 0 itself is accepted.
        const uint32_t p = parseNumber(text.substr(colon + 1), "the port");
        if (p > 65535)
            throw UsageError("a port is at most 65535");
        *port = static_cast<uint16_t>(p);
    }
}

// Turns the options into a ServeConfig, then opens the bench and hands control to the server until
// it ends. Every option is read before the bench is opened, so a usage error leaves the bench
// untouched.
int serve(const Arguments &args, const Options &options)
{
    if (!args.operands().empty())
        throw UsageError("serve takes no operands, not '" + args.operands()[0] + "'");
    // Starts with the defaults of ServeConfig; an option that is not given leaves its field alone.
    ServeConfig config;
    if (args.has("--listen"))
        parseHostPort(args.value("--listen"), true, &config.listenAddress, &config.listenPort);
    if (args.has("--beacon")) {
        // The option itself switches the beacon on. Its port may be left out, unlike that of
        // --listen.
        config.beacon = true;
        parseHostPort(args.value("--beacon"), false, &config.beaconAddress, &config.beaconPort);
    }
    config.readOnly = args.has("--read-only");
    // The assignment sits inside the condition, so maxClients changes only when the option is
    // given. A limit of 0 is refused, as it would leave no room for a single client.
    if (args.has("--max-clients") &&
        (config.maxClients = parseNumber(args.value("--max-clients"), "--max-clients")) == 0)
        throw UsageError("--max-clients is at least 1");
    // Unlike --max-clients, 0 is a valid value here: such connections are then never closed for
    // opening no bus.
    if (args.has("--open-timeout"))
        config.openTimeoutSeconds = parseNumber(args.value("--open-timeout"), "--open-timeout");
    // Only a warning: the server goes on to listen on that address.
    if (!net::isLoopback(config.listenAddress))
        std::fprintf(stderr,
                     "candrv serve: listening on %s, not a loopback address: whoever reaches the port can put "
                     "frames on the bus (the protocol has no login)\n",
                     net::addressText(config.listenAddress).c_str());

    openBench(options.registry);
    // Declared before the server and so destroyed after it: the bench stays in real time until the
    // server has been torn down.
    const RealTime realTime(true);
    Server server(config, driverChannels());
    // Holds control for as long as the server serves; the status 0 below is reached only when it
    // returns normally.
    server.run();
    return 0;
}

} // namespace

// The names in this table must match those that serve() looks up in its arguments.
const Command serveCommand = {
    {"serve",
     "",
     "the channels to socketcand clients over TCP",
     "Serves every channel of the channel table over TCP in the socketcand\n"
     "protocol: the channel at index N is the bus canN (candrv list shows the\n"
     "names). The bench runs in real time. Ctrl-C or SIGTERM closes every port\n"
     "and ends the server with status 0.\n",
     {{"--listen", "HOST:PORT",
       "where to listen (default 127.0.0.1:29536); port 0 takes a\n"
       "free one. The protocol has no login: whoever reaches the\n"
       "port can put frames on the bus and change its bit timing,\n"
       "so anything but a loopback address exposes the bus to\n"
       "that network",
       false},
      {"--beacon", "HOST[:PORT]",
       "send the discovery beacon (XML over UDP) to HOST, port\n42000 if left out, every 2 seconds", false},
      {"--read-only", nullptr,
       "serve every frame, but refuse what would put anything on\n"
       "the bus or change a channel (send, sendrtr, add, update,\n"
       "bit timing, control mode)",
       false},
      {"--max-clients", "N",
       "serve at most N connections at once (default 4096); one\n"
       "more gets an error and is closed",
       false},
      {"--open-timeout", "SECONDS",
       "close a connection that has opened no bus this long after\n"
       "it came (default 60; 0: never)",
       false}},
     "When it is ready, the server prints the address it listens on and the buses\n"
     "it serves: \"candrv serve: listening on 127.0.0.1:29536, buses can0 can1\".\n"
     "A client that reads too slowly loses frames and the server's own messages\n"
     "(statistics, the errors of cyclic jobs) beyond a queue of 256 KiB, or once\n"
     "the queues of all clients hold 64 MiB together; what it lost is counted in\n"
     "its < stat > and in the line the server logs when it leaves. The README's\n"
     "\"candrv serve\" section states every bound.\n",
     "candrv serve\n"
     "candrv serve --listen 127.0.0.1:0 --beacon 127.0.0.1\n"
     "candrv --bench my.bench serve --read-only"},
    serve};

} // namespace candrv
