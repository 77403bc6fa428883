// candrv list, assign and assignments: the channel table and the assignment
// of application channels to physical channels.
#include <cstdio>
#include <iterator>

#include "commands.h"
#include "printing.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

// The application names the measurement interface knows.
const char *const KNOWN_APPLICATIONS[] = {"Lyrax", "Ostrin", "Pendra"};
// assignments() asks for achans 0 to 31; an assignment above that would not be listed.
constexpr uint32_t APPLICATION_CHANNELS = 32;
// list() compares the driver's answer with this size to tell a full table from a complete one.
constexpr size_t CHANNEL_TABLE_SIZE = 32;

// Shared by assign() and assignments(), so that both print an assignment in the same form.
std::string identity(uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
{
    return "hwType " + std::to_string(hwType) + ", hwIndex " + std::to_string(hwIndex) + ", hwChannel " +
           std::to_string(hwChannel);
}

// Where an assigned hardware identity is on the bench now.
std::string whereIs(const std::vector<Channel> &channels, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
{
    // All three numbers must agree. No match is an ordinary answer and not an error, because an
    // assignment may name hardware that the present bench does not have.
    for (const Channel &c : channels)
        if (c.hwType == hwType && c.hwIndex == hwIndex && c.hwChannel == hwChannel)
            return "index " + std::to_string(c.index) + ", " + c.name;
    return "not present";
}

// Counts the channels twice, once through the driver's table and once through the simulated cards,
// and mentions the difference only when the table is full. The bench has to be open before either
// count.
int list(const Arguments &arguments, const Options &options)
{
    if (!arguments.operands().empty())
        throw UsageError("list takes no arguments");
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    printChannelTable(channels, "", true);
    int onBench = 0;
    // A card's channels are numbered from 0, and the first null name ends its inner loop. The
    // total is independent of the driver's table, which is what lets it show that channels were
    // left out.
    for (int card = 0; card < simdrv_card_count(); card++)
        for (int ch = 0; simdrv_channel_name(card, ch); ch++)
            onBench++;
    // A full table says nothing of the channels it left out.
    if (channels.size() == CHANNEL_TABLE_SIZE && onBench > static_cast<int>(CHANNEL_TABLE_SIZE))
        std::printf("the bench has %d channels; the library's channel table holds the first %u of them\n", onBench,
                    static_cast<unsigned>(CHANNEL_TABLE_SIZE));
    return 0;
}

// Both forms end in the same three hardware numbers, and from there on they take the same path:
// set, save, print. The number of operands alone decides the form: three for a table index, five
// for a hardware identity.
int assign(const Arguments &arguments, const Options &options)
{
    const Args &args = arguments.operands();
    if (args.size() != 3 && args.size() != 5)
        throw UsageError("assign takes APP ACHAN INDEX, or APP ACHAN HWTYPE HWINDEX HWCHANNEL");
    const std::string &app = args[0];
    // Read before the bench is opened, so a mistyped number is reported without touching the
    // driver. parseNumber() only ensures that it fits 32 bits; whether the achan exists is left to
    // ncdSetApplConfig.
    const uint32_t achan = parseNumber(args[1], "the application channel");
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();

    uint32_t hwType, hwIndex, hwChannel;
    if (args.size() == 3) {
        // The index is turned into the hardware identity at once, and only the identity is stored.
        // If the table is ordered differently later, the assignment still follows the hardware and
        // not the position.
        const Channel c = channelAt(channels, parseNumber(args[2], "the channel index"));
        hwType = c.hwType;
        hwIndex = c.hwIndex;
        hwChannel = c.hwChannel;
    } else {
        // The identity is not compared with the bench, so hardware that is absent now can be
        // assigned; the line printed below then says "not present".
        hwType = parseNumber(args[2], "hwType");
        hwIndex = parseNumber(args[3], "hwIndex");
        hwChannel = parseNumber(args[4], "hwChannel");
    }
    // The call changes the registry in memory and saveRegistry() writes it to the file. Saving
    // comes after the check, so that a refused assignment is not saved.
    check(ncdSetApplConfig(app.c_str(), achan, hwType, hwIndex, hwChannel), "ncdSetApplConfig");
    saveRegistry(options.registry);
    std::printf("%s %lu -> %s (%s)\n", app.c_str(), static_cast<unsigned long>(achan),
                identity(hwType, hwIndex, hwChannel).c_str(), whereIs(channels, hwType, hwIndex, hwChannel).c_str());
    return 0;
}

// Asks the driver for each achan of each application in turn and prints those that have an
// assignment. It only reads, so the registry is not saved here.
int assignments(const Arguments &arguments, const Options &options)
{
    const Args &args = arguments.operands();
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    // Names given by the user replace the default list and are not checked against it. An
    // application the registry does not hold ends up as "no channel assigned".
    const Args apps = args.empty() ? Args(std::begin(KNOWN_APPLICATIONS), std::end(KNOWN_APPLICATIONS)) : args;
    for (const std::string &app : apps) {
        bool any = false;
        for (uint32_t achan = 0; achan < APPLICATION_CHANNELS; achan++) {
            uint32_t hwType = 0, hwIndex = 0, hwChannel = 0;
            // The status is compared here instead of going through check(), because a free achan
            // is the normal case and must not end the command. Anything but VSUCCESS counts as not
            // assigned.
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

} // namespace

// The initializers follow the order of CommandHelp's fields, with the run function last. The empty
// option table makes readArguments() refuse any word of two or more characters that starts with
// '-'.
const Command listCommand = {{"list",
                              "",
                              "the CAN channels of the bench",
                              "The CAN channels of the bench, as ncdGetDriverConfig reports them: table\n"
                              "index, channel mask, name, hardware type, card (hwIndex), channel on the card\n"
                              "(ch), transceiver type (xcvr), bit rate and sample point; then the name that\n"
                              "socketcand gives the channel (can and its table index) and its bus on the\n"
                              "bench.\n",
                              {},
                              "",
                              "candrv list\ncandrv --bench my.bench list\ncandrv --trace list"},
                             list};

// The newline in the operands separates the two forms, and usageLines() prints a usage line for
// each. They have to agree with the operand counts that assign() accepts.
const Command assignCommand = {{"assign",
                                "APP ACHAN INDEX\nAPP ACHAN HWTYPE HWINDEX HWCHANNEL",
                                "assign an application channel to a channel",
                                "Assigns application channel ACHAN of application APP to the channel at table\n"
                                "INDEX (its hardware identity is stored), or to the hardware identity given,\n"
                                "through ncdSetApplConfig. The assignment is kept in the simulated registry's\n"
                                "file (--registry FILE, default ~/.candrv-registry).\n",
                                {},
                                "",
                                "candrv assign Ostrin 1 2\ncandrv assign Lyrax 0 59 1 0"},
                               assign};

// The default names are written out in this text, so a change to KNOWN_APPLICATIONS has to be made
// here too.
const Command assignmentsCommand = {{"assignments",
                                     "[APP...]",
                                     "the assigned channels",
                                     "The application channels assigned (ncdGetApplConfig) for each APP (default:\n"
                                     "Lyrax Ostrin Pendra), and where their hardware is on the bench now.\n",
                                     {},
                                     "",
                                     "candrv assignments\ncandrv assignments Ostrin"},
                                    assignments};

} // namespace candrv
