// candrv list, assign and assignments: the channel table and the assignment
// of application channels to physical channels.
#include <cstdio>
#include <iterator>

#include "contract/bit_timing.h"
#include "commands.h"
#include "session.h"

namespace candrv {

namespace {

// The application names the measurement interface knows.
const char *const KNOWN_APPLICATIONS[] = {"Lyrax", "Ostrin", "Pendra"};
constexpr uint32_t APPLICATION_CHANNELS = 32;

std::string bitRateText(uint32_t bitRate)
{
    return bitRate % 1000 == 0 && bitRate > 0 ? std::to_string(bitRate / 1000) + " kbit/s"
                                              : std::to_string(bitRate) + " bit/s";
}

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string identity(uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
{
    return "hwType " + std::to_string(hwType) + ", hwIndex " + std::to_string(hwIndex) + ", hwChannel " +
           std::to_string(hwChannel);
}

// Where an assigned hardware identity is on the bench now.
std::string whereIs(const std::vector<Channel> &channels, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
{
    for (const Channel &c : channels)
        if (c.hwType == hwType && c.hwIndex == hwIndex && c.hwChannel == hwChannel)
            return "index " + std::to_string(c.index) + ", " + c.name;
    return "not present";
}

const char LIST_HELP[] = R"(usage: candrv list

The CAN channels of the bench, as ncdGetDriverConfig reports them: table
index, channel mask, name, hardware type, card (hwIndex), channel on the card
(ch), transceiver type (xcvr), bit rate, sample point, and the bus name under
which candrv serve serves the channel.

examples:
  candrv list
  candrv --bench my.bench list
  candrv --trace list
)";

const char ASSIGN_HELP[] = R"(usage: candrv assign APP ACHAN INDEX
       candrv assign APP ACHAN HWTYPE HWINDEX HWCHANNEL

Assigns application channel ACHAN of application APP to the channel at table
INDEX (its hardware identity is stored), or to the hardware identity given,
through ncdSetApplConfig. The assignment is kept in the simulated registry's
file (--registry FILE, default ~/.candrv-registry).

examples:
  candrv assign Ostrin 1 2
  candrv assign Lyrax 0 59 1 0
)";

const char ASSIGNMENTS_HELP[] = R"(usage: candrv assignments [APP...]

The application channels assigned (ncdGetApplConfig) for each APP (default:
Lyrax Ostrin Pendra), and where their hardware is on the bench now.

examples:
  candrv assignments
  candrv assignments Ostrin
)";

} // namespace

void printChannelTable(const std::vector<Channel> &channels, const std::string &indent)
{
    if (channels.empty()) {
        std::printf("%sno CAN channels\n", indent.c_str());
        return;
    }
    std::vector<std::vector<std::string>> rows = {
        {indent + "index", "mask", "name", "hw type", "card", "ch", "xcvr", "bit rate", "sample", "serve"}};
    for (const Channel &c : channels) {
        const VcanChipParams &bt = c.chipParams;
        rows.push_back({indent + std::to_string(c.index), hex32(c.mask), c.name, std::to_string(c.hwType),
                        std::to_string(c.hwIndex), std::to_string(c.hwChannel), std::to_string(c.transceiverType),
                        bitRateText(bt.bitRate), std::to_string(btSamplePoint(bt.tseg1, bt.tseg2)) + " %",
                        "can" + std::to_string(c.index)}); // its bus name in candrv serve
    }
    printTable(rows);
}

int listCommand(const Args &args, const Options &options)
{
    if (helpAsked(args, LIST_HELP))
        return 0;
    if (!args.empty())
        throw UsageError("list takes no arguments");
    openBench(options.registry);
    printChannelTable(driverChannels(), "");
    return 0;
}

int assignCommand(const Args &args, const Options &options)
{
    if (helpAsked(args, ASSIGN_HELP))
        return 0;
    if (args.size() != 3 && args.size() != 5)
        throw UsageError("assign takes APP ACHAN INDEX, or APP ACHAN HWTYPE HWINDEX HWCHANNEL");
    const std::string &app = args[0];
    const uint32_t achan = parseNumber(args[1], "the application channel");
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();

    uint32_t hwType, hwIndex, hwChannel;
    if (args.size() == 3) {
        const Channel c = channelAt(channels, parseNumber(args[2], "the channel index"));
        hwType = c.hwType;
        hwIndex = c.hwIndex;
        hwChannel = c.hwChannel;
    } else {
        hwType = parseNumber(args[2], "hwType");
        hwIndex = parseNumber(args[3], "hwIndex");
        hwChannel = parseNumber(args[4], "hwChannel");
    }
    check(ncdSetApplConfig(app.c_str(), achan, hwType, hwIndex, hwChannel), "ncdSetApplConfig");
    saveRegistry(options.registry);
    std::printf("%s %lu -> %s (%s)\n", app.c_str(), static_cast<unsigned long>(achan),
                identity(hwType, hwIndex, hwChannel).c_str(), whereIs(channels, hwType, hwIndex, hwChannel).c_str());
    return 0;
}

int assignmentsCommand(const Args &args, const Options &options)
{
    if (helpAsked(args, ASSIGNMENTS_HELP))
        return 0;
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    const Args apps = args.empty() ? Args(std::begin(KNOWN_APPLICATIONS), std::end(KNOWN_APPLICATIONS)) : args;
    for (const std::string &app : apps) {
        bool any = false;
        for (uint32_t achan = 0; achan < APPLICATION_CHANNELS; achan++) {
            uint32_t hwType = 0, hwIndex = 0, hwChannel = 0;
            if (ncdGetApplConfig(app.c_str(), achan, &hwType, &hwIndex, &hwChannel) != VSUCCESS)
                continue; // not assigned
            std::printf("%s %lu -> %s (%s)\n", app.c_str(), static_cast<unsigned long>(achan),
                        identity(hwType, hwIndex, hwChannel).c_str(),
                        whereIs(channels, hwType, hwIndex, hwChannel).c_str());
            any = true;
        }
        if (!any)
            std::printf("%s: no channel assigned\n", app.c_str());
    }
    return 0;
}

} // namespace candrv
