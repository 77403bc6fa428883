// Bench files: a bench described in text (drivers, cards, channels, buses,
// and the traffic of other nodes), read whole and checked before anything
// of it is built, so that a bad file changes nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "text/duration_text.h"
#include "text/frame_text.h"
#include "platform/sim/printable_text.h"
#include "driver/driver.h"
#include "gateway/gateway.h"
#include "net/socketcand.h"
#include "net/address.h"

extern const char SIMDRV_DEFAULT_BENCH[]; // sim/bench/default.bench, built in

namespace simdrv {

namespace {

struct BenchError {
    std::string what;
};

// One line: its keyword, the words after it, and its name=value fields.
struct Line {
    int number = 0;
    std::string keyword;
    std::vector<std::string> words;
    std::map<std::string, std::string> fields;
};

Line splitLine(const std::string &text, int number)
{
    Line line;
    line.number = number;
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
            ++i;
            continue;
        }
        if (text[i] == '#')
            break; // a comment starts a word; inside one (123#0A0B) '#' is the frame's

        std::string token;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
            if (text[i] == '"') {
                const size_t close = text.find('"', i + 1);
                if (close == std::string::npos)
                    throw BenchError{"a quoted value has no closing quote"};
                token += text.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                token += text[i++];
            }
        }
        tokens.push_back(token);
    }
    if (tokens.empty())
        return line;
    line.keyword = tokens[0];
    for (size_t t = 1; t < tokens.size(); ++t) {
        const size_t eq = tokens[t].find('=');
        if (eq == std::string::npos) {
            if (!line.fields.empty())
                throw BenchError{"'" + tokens[t] + "' after the name=value fields"};
            line.words.push_back(tokens[t]);
        } else if (!line.fields.emplace(tokens[t].substr(0, eq), tokens[t].substr(eq + 1)).second) {
            throw BenchError{"the field " + tokens[t].substr(0, eq) + " is given twice"};
        }
    }
    return line;
}

// The line's words and fields against what its keyword takes.
void expect(const Line &line, size_t words, const char *wordsText, const std::vector<std::string> &keys,
            const std::vector<std::string> &required)
{
    if (line.words.size() != words)
        throw BenchError{line.keyword + " takes " + wordsText};
    for (const auto &f : line.fields) {
        bool known = false;
        for (const std::string &k : keys)
            known = known || k == f.first;
        if (!known)
            throw BenchError{line.keyword + " has no field '" + f.first + "'"};
    }
    for (const std::string &k : required)
        if (!line.fields.count(k))
            throw BenchError{line.keyword + " needs " + k + "="};
}

uint32_t number(const std::string &text, const std::string &what, uint32_t max = 0xFFFFFFFFu)
{
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), &end, 0);
    if (!end || *end || errno || v > max)
        throw BenchError{what + " must be a number from 0 to " + std::to_string(max) + ", not '" + text + "'"};
    return static_cast<uint32_t>(v);
}

int32_t field(const Line &line, const std::string &key, int32_t absent, uint32_t max = 0x7FFFFFFFu)
{
    auto f = line.fields.find(key);
    return f == line.fields.end() ? absent : static_cast<int32_t>(number(f->second, key, max));
}

// "100ms", "2.5s", "250us": microseconds, at least 1, at most 2^32 - 1.
uint64_t duration(const std::string &text, const std::string &what)
{
    const uint64_t us = durationtext::parse(text);
    if (us == 0)
        throw BenchError{durationtext::expected(what, text)};
    return us;
}

struct CardPlan {
    std::string driver;
    int32_t number;
    uint32_t hwType, hwIndex;
    int32_t channels, bus;
    bool firmware;
    uint32_t fw[3];
};
struct ChannelPlan {
    size_t card;
    int ch;
    const Line *line;
};
struct NodePlan {
    int bus;
    VcanEvent frame;
    uint32_t period;
    uint64_t off; // leaves the bus then; 0: never
};
struct AckPlan {
    int bus;
    uint64_t at, off; // joins and leaves the bus then; 0: at the load, never
};
struct ShortPlan {
    int bus;
    uint64_t at, length;
};
struct CountersPlan {
    size_t card;
    int ch;
    int tx, rx; // -1: as it is
    uint64_t at;
};
struct BusPlan {
    bool ideal = false;
    uint32_t bitRate = 0;
};
struct BusOffPlan {
    size_t card;
    int ch;
    uint64_t at;
};

struct JoinPlan {
    int bus;
    ServerBus server;
};

struct Bench {
    std::vector<JoinPlan> joins;
    std::vector<const Line *> drivers;
    std::vector<CardPlan> cards;
    std::vector<ChannelPlan> channels;
    std::vector<NodePlan> nodes;
    std::vector<BusOffPlan> busOffs;
    std::vector<AckPlan> acks;
    std::vector<ShortPlan> shorts;
    std::vector<CountersPlan> counters;
    std::map<int, BusPlan> buses; // every bus the file names
};

uint64_t optionalDuration(const Line &line, const std::string &key)
{
    auto f = line.fields.find(key);
    return f == line.fields.end() ? 0 : duration(f->second, key);
}

// The card and channel of a device name ("MVKA0a") among the file's cards.
std::pair<size_t, int> deviceOf(const Bench &b, const std::string &name)
{
    for (size_t c = 0; c < b.cards.size(); ++c)
        for (int ch = 0; ch < b.cards[c].channels; ++ch)
            if (sameName(b.cards[c].driver + std::to_string(b.cards[c].number) + static_cast<char>('a' + ch), name))
                return {c, ch};
    throw BenchError{"no channel " + name + " on a card above"};
}

// "HOST:PORT/BUS": a socketcand server's bus.
ServerBus serverBus(const std::string &text)
{
    const size_t colon = text.find(':'), slash = text.find('/');
    ServerBus s{0, 0, slash == std::string::npos ? "" : text.substr(slash + 1)};
    if (colon == std::string::npos || slash == std::string::npos || slash < colon ||
        !net::parseAddress(text.substr(0, colon), &s.address))
        throw BenchError{"server takes HOST:PORT/BUS, with a numeric IPv4 HOST, not '" + text + "'"};
    s.port = static_cast<uint16_t>(number(text.substr(colon + 1, slash - colon - 1), "the server's port", 65535));
    if (s.port == 0 || !socketcand::validBusName(s.name))
        throw BenchError{"server takes HOST:PORT/BUS with a port from 1 and a bus name, not '" + text + "'"};
    return s;
}

void readLine(Bench &b, const Line &line)
{
    const std::string &k = line.keyword;
    if (k == "driver") {
        expect(line, 1, "its NAME", {"key", "maxcards", "timers", "ignore"}, {});
        for (const Line *d : b.drivers)
            if (sameName(d->words[0], line.words[0]))
                throw BenchError{"driver " + line.words[0] + " is named twice"};
        for (const std::string key : {"maxcards", "timers", "ignore"})
            field(line, key, -1);
        b.drivers.push_back(&line);
    } else if (k == "card") {
        expect(line, 2, "its DRIVER and NUMBER", {"hwtype", "hwindex", "channels", "firmware", "bus"},
               {"hwtype", "hwindex"});
        CardPlan c{line.words[0], 0, 0, 0, 2, 0, false, {0, 0, 0}};
        bool known = false;
        for (const Line *d : b.drivers)
            known = known || d->words[0] == c.driver;
        if (!known)
            throw BenchError{"card of driver " + c.driver + ", which no driver line above names"};
        c.number = static_cast<int32_t>(number(line.words[1], "the card number", 0x7FFFFFFFu));
        // One byte each in the library's channel records.
        c.hwType = number(line.fields.at("hwtype"), "hwtype", 0xFF);
        c.hwIndex = number(line.fields.at("hwindex"), "hwindex", 0xFF);
        c.channels = field(line, "channels", 2);
        if (c.channels < 1 || c.channels > 26)
            throw BenchError{"a card has 1 to 26 channels, not " + std::to_string(c.channels)};
        c.bus = field(line, "bus", 0);
        b.buses[c.bus];
        auto fw = line.fields.find("firmware");
        if (fw != line.fields.end()) {
            std::istringstream in(fw->second);
            std::string part[3];
            if (!std::getline(in, part[0], '.') || !std::getline(in, part[1], '.') || !std::getline(in, part[2]))
                throw BenchError{"firmware takes MAJOR.MINOR.BUILD, not '" + fw->second + "'"};
            for (int i = 0; i < 3; ++i)
                c.fw[i] = number(part[i], "the firmware version");
            c.firmware = true;
        }
        const std::string infoName = c.driver + std::to_string(c.number);
        for (const CardPlan &o : b.cards)
            if (sameName(o.driver + std::to_string(o.number), infoName))
                throw BenchError{"card " + c.driver + " " + std::to_string(c.number) + " is named twice"};
        for (const auto &o : driver().cards)
            if (sameName(o->infoName, infoName))
                throw BenchError{"card " + infoName + " is on the bench already"};
        b.cards.push_back(c);
    } else if (k == "channel") {
        expect(line, 1, "its DEVICE name, such as MVKA0a", {"name", "transceiver", "status", "flags", "bus"}, {});
        const auto where = deviceOf(b, line.words[0]);
        field(line, "transceiver", 0, 0xFF); // one byte in the library's channel record
        for (const std::string key : {"status", "flags"})
            field(line, key, 0, 0xFFFFFFFFu);
        b.buses[field(line, "bus", b.cards[where.first].bus)];
        auto name = line.fields.find("name");
        if (name != line.fields.end() && (name->second.empty() || name->second.size() > 31))
            throw BenchError{"a channel name has 1 to 31 characters"};
        b.channels.push_back({where.first, where.second, &line});
    } else if (k == "node") {
        expect(line, 0, "no words, only bus=, frame=, every= and off=", {"bus", "frame", "every", "off"},
               {"frame", "every"});
        NodePlan n{field(line, "bus", 0),
                   {},
                   static_cast<uint32_t>(duration(line.fields.at("every"), "every")),
                   optionalDuration(line, "off")};
        const std::string &frame = line.fields.at("frame");
        std::memset(&n.frame, 0, sizeof n.frame);
        if (frame == "error") {
            n.frame.payload.msg.flags = ERROR_FRAME;
        } else {
            const std::string error = frametext::parse(frame, &n.frame);
            if (!error.empty())
                throw BenchError{"bad frame '" + frame + "': " + error};
        }
        b.nodes.push_back(n);
        b.buses[n.bus];
    } else if (k == "ack") {
        expect(line, 0, "no words, only bus=, at= and off=", {"bus", "at", "off"}, {});
        b.acks.push_back({field(line, "bus", 0), optionalDuration(line, "at"), optionalDuration(line, "off")});
        b.buses[b.acks.back().bus];
    } else if (k == "short") {
        expect(line, 0, "no words, only bus=, at= and for=", {"bus", "at", "for"}, {"at", "for"});
        b.shorts.push_back(
            {field(line, "bus", 0), duration(line.fields.at("at"), "at"), duration(line.fields.at("for"), "for")});
        b.buses[b.shorts.back().bus];
    } else if (k == "counters") {
        expect(line, 1, "its DEVICE name, such as MVKA0a", {"tx", "rx", "at"}, {});
        const auto where = deviceOf(b, line.words[0]);
        b.counters.push_back({where.first, where.second, field(line, "tx", -1, 255), field(line, "rx", -1, 255),
                              optionalDuration(line, "at")});
    } else if (k == "busoff") {
        expect(line, 1, "its DEVICE name, such as MVKA0a", {"at"}, {"at"});
        const auto where = deviceOf(b, line.words[0]);
        b.busOffs.push_back({where.first, where.second, duration(line.fields.at("at"), "at")});
    } else if (k == "bus") {
        const bool ideal = line.words.size() == 2 && line.words[1] == "ideal";
        expect(line, ideal ? 2 : 1, "its NUMBER, and ideal for an ideal wire", {"server", "bitrate"}, {});
        const int bus = static_cast<int>(number(line.words[0], "the bus number", 0x7FFFFFFFu));
        BusPlan &plan = b.buses[bus];
        plan.ideal = plan.ideal || ideal;
        if (line.fields.count("bitrate"))
            plan.bitRate = number(line.fields.at("bitrate"), "bitrate", 1000000);
        if (!line.fields.count("server"))
            return;
        const JoinPlan join{bus, serverBus(line.fields.at("server"))};
        for (const JoinPlan &o : b.joins)
            if (o.bus == join.bus)
                throw BenchError{"bus " + line.words[0] + " is joined twice"};
        if (anyJoinedBus())
            throw BenchError{"the bench has joined buses already"};
        b.joins.push_back(join);
    } else {
        throw BenchError{"unknown keyword '" + k +
                         "' (driver, card, channel, node, ack, busoff, counters, short or bus)"};
    }
}

void build(const Bench &b)
{
    // The registry first, outside the driver's lock (see simdrv_reset).
    for (const Line *d : b.drivers) {
        auto key = d->fields.find("key");
        simdrv_add_driver_entry(key == d->fields.end() ? d->words[0].c_str() : key->second.c_str(), d->words[0].c_str(),
                                field(*d, "maxcards", -1), field(*d, "timers", -1), field(*d, "ignore", -1));
    }
    Guard g;
    std::vector<int> ids;
    for (const CardPlan &c : b.cards) {
        const int id = simdrv_add_card(c.driver.c_str(), c.number, c.hwType, c.hwIndex, c.channels);
        ids.push_back(id);
        Card *card = cardById(id);
        if (c.firmware) {
            card->fwMajor = c.fw[0];
            card->fwMinor = c.fw[1];
            card->fwBuild = c.fw[2];
        }
        for (auto &ch : card->channels)
            ch->bus = c.bus;
    }
    for (const ChannelPlan &s : b.channels) {
        Channel *ch = channelOf(ids[s.card], s.ch);
        const Line &l = *s.line;
        auto name = l.fields.find("name");
        if (name != l.fields.end())
            ch->name = name->second;
        ch->transceiverType = static_cast<uint32_t>(field(l, "transceiver", static_cast<int32_t>(ch->transceiverType)));
        ch->transceiverStatus = static_cast<uint32_t>(field(l, "status", static_cast<int32_t>(ch->transceiverStatus)));
        ch->flags = static_cast<uint32_t>(field(l, "flags", static_cast<int32_t>(ch->flags)));
        ch->bus = field(l, "bus", ch->bus);
    }
    for (const auto &bus : b.buses)
        simdrv_set_bus_model(bus.first, bus.second.ideal ? SIMDRV_BUS_IDEAL : SIMDRV_BUS_WIRE, bus.second.bitRate);
    Driver &d = driver();
    // A bus's own rate is its channels' too, until a host sets another.
    for (const auto &card : d.cards)
        for (const auto &ch : card->channels) {
            const auto bus = b.buses.find(ch->bus);
            if (bus != b.buses.end() && bus->second.bitRate)
                ch->chip.bitRate = bus->second.bitRate;
        }
    // The changes the file times, from now.
    auto later = [&d](uint64_t at, std::function<void()> change) {
        d.changes.push_back({d.now + at, std::move(change)});
        dueTimesChanged();
    };
    for (const NodePlan &n : b.nodes) {
        const VcanMessage &m = n.frame.payload.msg;
        const int node = simdrv_add_periodic_frame(n.bus, m.id, m.flags, m.dlc, m.data, n.period);
        if (n.off)
            later(n.off, [&d, node] { d.periodic.erase(node); });
    }
    for (const AckPlan &a : b.acks) {
        const int node = d.nextAckNode++;
        const int bus = a.bus;
        auto join = [node, bus] { joinAckNode(node, bus); };
        if (a.at)
            later(a.at, join);
        else
            join();
        if (a.off)
            later(a.off, [&d, node] { d.ackNodes.erase(node); });
    }
    for (const ShortPlan &s : b.shorts) {
        const int bus = s.bus;
        const uint64_t length = s.length;
        later(s.at, [bus, length] { shortBus(bus, length); });
    }
    for (const CountersPlan &c : b.counters) {
        const int card = ids[c.card], ch = c.ch, tx = c.tx, rx = c.rx;
        auto set = [card, ch, tx, rx] {
            if (Channel *channel = channelOf(card, ch)) // an absent counter stays as it is
                setCounters(*channel, tx < 0 ? channel->txErrCnt : tx, rx < 0 ? channel->rxErrCnt : rx);
        };
        if (c.at)
            later(c.at, set);
        else
            set();
    }
    for (const BusOffPlan &o : b.busOffs)
        simdrv_add_timed_bus_off(ids[o.card], o.ch, o.at);
}

// Outside the driver's lock: a join connects, and may say why it cannot.
void join(const Bench &b)
{
    for (const JoinPlan &j : b.joins) {
        std::string error;
        if (!joinBus(j.bus, j.server, &error))
            tellHost("mirvak_pellox: bus " + std::to_string(j.bus) + " is not joined: " + error + "\n");
    }
}

// Per thread, as errno is; a plain array, so nothing of it is torn down at exit.
thread_local char benchError[512];

// Keeps the reason a load failed, the file's own text in it made safe for a
// terminal; 0, for the load to return.
int failed(const std::string &where, const std::string &what)
{
    std::snprintf(benchError, sizeof benchError, "%s: %s", printabletext::escaped(where).c_str(),
                  printabletext::escaped(what).c_str());
    return 0;
}

} // namespace

} // namespace simdrv

using namespace simdrv;

extern "C" {

int simdrv_load_bench(const char *text, const char *source)
{
    const std::string name = source ? source : "bench";
    std::vector<Line> lines;
    Bench bench;
    int number = 0;
    try {
        if (!text)
            throw BenchError{"no text"};
        // An editor's UTF-8 byte-order mark is no part of the first line.
        const char *const BOM = "\xEF\xBB\xBF";
        std::istringstream in(std::strncmp(text, BOM, 3) == 0 ? text + 3 : text);
        std::string raw;
        while (std::getline(in, raw)) {
            ++number;
            lines.push_back(splitLine(raw, number));
        }
        {
            Guard g;
            for (const Line &l : lines) {
                number = l.number;
                if (!l.keyword.empty())
                    readLine(bench, l);
            }
        }
    } catch (const BenchError &e) {
        return failed(number ? name + ", line " + std::to_string(number) : name, e.what);
    }
    build(bench);
    join(bench);
    benchError[0] = '\0';
    return 1;
}

int simdrv_load_bench_file(const char *file)
{
    std::error_code ignored;
    // A directory opens as a file that reads as empty: it would load as an
    // empty bench.
    std::ifstream in;
    if (file && !std::filesystem::is_directory(file, ignored))
        in.open(file, std::ios::binary);
    if (!in.is_open())
        return failed(file ? file : "no file named", "cannot be read");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return simdrv_load_bench(text.c_str(), file);
}

// A bench file's name, or a server's as socketcand://HOST:PORT.
int simdrv_load_host_bench(void)
{
    const char *named = std::getenv(SIMDRV_BENCH_VARIABLE);
    if (!named || !*named)
        return simdrv_load_bench(SIMDRV_DEFAULT_BENCH, "default.bench");
    const std::string SCHEME = "socketcand://";
    if (std::strncmp(named, SCHEME.c_str(), SCHEME.size()) != 0)
        return simdrv_load_bench_file(named);
    std::string text;
    try {
        // The server's buses are asked for by name, from its first.
        const ServerBus first = serverBus(std::string(named + SCHEME.size()) + "/can0");
        text = serverBench(first.address, first.port);
    } catch (const BenchError &e) {
        return failed(named, e.what);
    }
    return simdrv_load_bench(text.c_str(), named);
}

const char *simdrv_bench_error(void) { return benchError; }

void simdrv_load_default_bench(void) { simdrv_load_bench(SIMDRV_DEFAULT_BENCH, "default.bench"); }

} // extern "C"
