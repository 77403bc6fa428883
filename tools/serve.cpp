// candrv serve: the bench's channels to socketcand clients (python-can,
// Kayak, socketcand's own tools) over TCP.
#include <cstdio>

#include "commands.h"
#include "serve_server.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

const char SERVE_HELP[] = R"(usage: candrv serve [--listen HOST:PORT] [--beacon HOST[:PORT]] [--read-only]

Serves every channel of the channel table over TCP in the socketcand
protocol: the channel at index N is the bus canN (candrv list shows the
names). The bench runs in real time. Ctrl-C or SIGTERM closes every port
and ends the server with status 0.

  --listen HOST:PORT   where to listen (default 127.0.0.1:29536); port 0
                       takes a free one. The protocol has no login: whoever
                       reaches the port can put frames on the bus and change
                       its bit timing, so anything but a loopback address
                       exposes the bus to that network.
  --beacon HOST[:PORT] send the discovery beacon (XML, UDP) to HOST, port
                       42000 if left out, every 2 seconds
  --read-only          serve every frame, but refuse what would put anything
                       on the bus or change a channel (send, sendrtr, add,
                       update, bit timing, control mode)

When it is ready, the server prints the address it listens on and the buses
it serves: "candrv serve: listening on 127.0.0.1:29536, buses can0 can1".
A client that reads too slowly loses frames beyond a bounded queue; they are
counted in its < stat > and in the line the server logs when it leaves.

examples:
  candrv serve
  candrv serve --listen 127.0.0.1:0 --beacon 127.0.0.1
  candrv --bench my.bench serve --read-only
  /usr/bin/python3 -c 'import can; b = can.Bus(interface="socketcand", host="127.0.0.1", port=29536, channel="can0"); b.send(can.Message(arbitration_id=0x123, data=[1, 2], is_extended_id=False))'
)";

// HOST:PORT, or HOST alone when a default port is given.
void parseHostPort(const std::string &text, bool portNeeded, uint32_t *address, uint16_t *port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos && portNeeded)
        throw UsageError("'" + text + "' is not HOST:PORT");
    const std::string host = text.substr(0, colon);
    if (!net::parseAddress(host, address))
        throw UsageError("'" + host + "' is not an IPv4 address");
    if (colon != std::string::npos) {
        const uint32_t p = parseNumber(text.substr(colon + 1), "the port");
        if (p > 65535)
            throw UsageError("a port is at most 65535");
        *port = static_cast<uint16_t>(p);
    }
}

} // namespace

int serveCommand(const Args &args, const Options &options)
{
    if (helpAsked(args, SERVE_HELP))
        return 0;
    ServeConfig config;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--listen") {
            parseHostPort(optionValue(args, i), true, &config.listenAddress, &config.listenPort);
        } else if (args[i] == "--beacon") {
            config.beacon = true;
            parseHostPort(optionValue(args, i), false, &config.beaconAddress, &config.beaconPort);
        } else if (args[i] == "--read-only") {
            config.readOnly = true;
        } else {
            throw UsageError("serve does not know '" + args[i] + "'");
        }
    }
    if (!net::isLoopback(config.listenAddress))
        std::fprintf(stderr,
                     "candrv serve: listening on %s, not a loopback address: whoever reaches the port can put "
                     "frames on the bus (the protocol has no login)\n",
                     net::addressText(config.listenAddress).c_str());

    openBench(options.registry);
    if (!simdrv_set_realtime(1))
        throw Failure("simdrv_set_realtime failed: this build has no real-time driver");
    {
        Server server(config, driverChannels());
        server.run();
    }
    simdrv_set_realtime(0);
    return 0;
}

} // namespace candrv
