#include "session.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "contract/frame_text.h"
#include "simdrv.h"

namespace candrv {

namespace {

std::string statusText(int32_t status) { return ncdGetErrorString(static_cast<NcdStatus>(status)); }

} // namespace

void check(NcdStatus status, const std::string &call)
{
    if (status == VSUCCESS)
        return;
    std::string text = call + " failed: " + statusText(status);
    const int32_t state = ncdGetState(0);
    if (state != VSUCCESS && state != status)
        text += " (last status " + statusText(state) + ")";
    throw Failure(text);
}

namespace {
std::string benchFile; // empty: the default bench
} // namespace

void useBenchFile(const std::string &file) { benchFile = file; }

bool onDefaultBench() { return benchFile.empty(); }

void openBench(const std::string &registry)
{
    simdrv_reset();
    // The saved registry first: it holds the driver list of the bench it was
    // saved on, and the bench's own driver entries must win over it.
    if (!registry.empty() && std::ifstream(registry) && !simdrv_registry_load(registry.c_str()))
        throw Failure(std::string("the registry file is not loaded: ") + simdrv_registry_error());
    if (benchFile.empty()) {
        simdrv_load_default_bench();
    } else {
        std::ifstream in(benchFile);
        if (!in)
            throw Failure("the bench file " + benchFile + " cannot be read");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!simdrv_load_bench(text.c_str(), benchFile.c_str()))
            throw Failure(std::string("the bench file is not loaded: ") + simdrv_bench_error());
    }
    check(ncdOpenDriver(), "ncdOpenDriver");
}

void saveRegistry(const std::string &registry)
{
    if (!simdrv_registry_save(registry.c_str()))
        throw Failure("simdrv_registry_save(" + registry + ") failed");
}

std::vector<Channel> driverChannels()
{
    int32_t count = 0;
    check(ncdGetDriverConfig(&count, nullptr), "ncdGetDriverConfig");
    std::vector<uint8_t> buffer(VCAN_DRIVER_CONFIG_SIZE(count > 0 ? count : 0));
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer.data());
    check(ncdGetDriverConfig(&count, config), "ncdGetDriverConfig");

    std::vector<Channel> channels;
    const VcanChannelConfig *entry = config->channel;
    for (int32_t i = 0; i < count; i++, entry++) {
        const VcanChannelConfig e = *entry;
        channels.push_back({e.channelIndex, e.channelMask, std::string(e.channelName, strnlen(e.channelName, 32)),
                            e.hwType, e.hwIndex, e.hwChannel, e.transceiverType, e.chipParams});
    }
    return channels;
}

Channel channelAt(const std::vector<Channel> &channels, uint32_t index)
{
    for (const Channel &c : channels)
        if (c.index == index)
            return c;
    std::string known;
    for (const Channel &c : channels)
        known += (known.empty() ? "" : ", ") + std::to_string(c.index);
    throw Failure("no channel with index " + std::to_string(index) + " (the bench has " +
                  (known.empty() ? std::string("none") : known) + "; see candrv list)");
}

uint32_t maskOf(const std::vector<Channel> &channels)
{
    uint32_t mask = 0;
    for (const Channel &c : channels)
        mask |= c.mask;
    return mask;
}

VcanEvent parseFrame(const std::string &text)
{
    VcanEvent event;
    const std::string error = frametext::parse(text, &event);
    if (!error.empty())
        throw UsageError("bad frame '" + text + "': " + error);
    return event;
}

Port::Port(const char *appName, uint32_t mask, int32_t queueSize, bool askInit) : mask_(mask)
{
    int32_t handle = -1;
    const NcdStatus status = ncdOpenPort(&handle, appName, mask, askInit ? mask : 0, &permission_, queueSize);
    handle_ = handle;
    if (status != VSUCCESS) {
        if (handle_ >= 0)
            ncdClosePort(handle_); // a partly opened port still holds devices
        handle_ = -1;
        check(status, "ncdOpenPort");
    }
}

Port::~Port()
{
    if (handle_ >= 0)
        ncdClosePort(handle_);
}

std::vector<VcanEvent> Port::drain()
{
    std::vector<VcanEvent> events;
    VcanEvent batch[64];
    for (;;) {
        int32_t count = 64;
        const NcdStatus status = ncdReceive(handle_, 0, 0, &count, batch);
        if (status == VERR_QUEUE_IS_EMPTY)
            return events;
        check(status, "ncdReceive");
        events.insert(events.end(), batch, batch + count);
    }
}

EventClock::EventClock(const Port &port)
{
    check(ncdResetClock(port.handle()), "ncdResetClock");
    resetUs_ = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

uint64_t EventClock::epochUs(const VcanEvent &event) { return epochUs(event.timeStamp); }

uint64_t EventClock::epochUs(uint32_t timeStamp)
{
    if (timeStamp < last_ && last_ - timeStamp > 0x80000000u)
        wraps_++;
    last_ = timeStamp;
    return resetUs_ + ((wraps_ << 32) + timeStamp) * frametext::MICROS_PER_TICK;
}

std::string eventLine(const VcanEvent &event) { return ncdGetEventString(&event); }

void printTable(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> widths;
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); i++) {
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); i++)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
        std::printf("%s\n", line.c_str());
    }
}

bool helpAsked(const std::vector<std::string> &args, const char *help)
{
    for (const std::string &a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(help, stdout);
            return true;
        }
    return false;
}

const std::string &optionValue(const std::vector<std::string> &args, size_t &i)
{
    if (i + 1 >= args.size())
        throw UsageError(args[i] + " needs a value");
    return args[++i];
}

namespace {
volatile std::sig_atomic_t interruptSeen = 0;
void onInterrupt(int) { interruptSeen = 1; }
} // namespace

void catchInterrupt() { std::signal(SIGINT, onInterrupt); }

bool interrupted() { return interruptSeen != 0; }

double parsePositive(const std::string &text, const std::string &what)
{
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value > 0) || value > 1e6)
        throw UsageError(what + " takes a number above 0, not '" + text + "'");
    return value;
}

uint32_t parseNumber(const std::string &text, const std::string &what, int base)
{
    errno = 0;
    char *end = nullptr;
    const unsigned long value = text.empty() || text[0] == '-' ? 0 : std::strtoul(text.c_str(), &end, base);
    if (end == nullptr || *end != '\0' || errno != 0 || value > 0xFFFFFFFFul)
        throw UsageError(what + " must be a number, not '" + text + "'");
    return static_cast<uint32_t>(value);
}

} // namespace candrv
