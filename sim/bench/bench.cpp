// The bench: drivers in the registry, cards and their channels, buses;
// reset.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "contract/registry.h"
#include "driver/driver.h"

namespace simdrv {

namespace {

const char DRIVER_LIST[] = MPX_REGISTRY_DRIVERS;

} // namespace

// Never destroyed: device files that a host leaves open at exit, and the
// library's detach, reach it after the statics' destructors have run.
Driver &driver()
{
    static Driver *d = new Driver;
    return *d;
}

bool Channel::onBus() const
{
    for (const Client *c : clients)
        if (c->activated)
            return true;
    return false;
}

bool sameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Card *cardById(int card)
{
    Driver &d = driver();
    if (card < 0 || card >= static_cast<int>(d.cards.size()))
        return nullptr;
    return d.cards[card].get();
}

Channel *channelOf(int card, int ch)
{
    Card *c = cardById(card);
    if (!c || ch < 0 || ch >= static_cast<int>(c->channels.size()))
        return nullptr;
    return c->channels[ch].get();
}

} // namespace simdrv

using namespace simdrv;

extern "C" {

void simdrv_reset(void)
{
    stopJoinedBuses();
    stopRealtime();
    // The platform's lock is taken outside the driver's: the platform calls
    // into the driver while it holds its own.
    simRegistryClear();
    simUseRealTicks(false);
    installNamespace();
    Guard g;
    detachAllClients();
    driver() = Driver{};
}

int simdrv_add_driver_entry(const char *keyName, const char *driverName, int32_t maxCards, int32_t timerEligibility,
                            int32_t ignore)
{
    if (!keyName)
        return 0;
    std::string path = std::string(DRIVER_LIST) + "\\" + keyName;
    simRegistryCreateKey(path.c_str());
    if (driverName)
        simRegistrySetString(path.c_str(), "DriverName", driverName);
    if (maxCards >= 0)
        simRegistrySetDword(path.c_str(), "MaxCards", static_cast<uint32_t>(maxCards));
    if (timerEligibility >= 0)
        simRegistrySetDword(path.c_str(), "TimerEligibility", static_cast<uint32_t>(timerEligibility));
    if (ignore >= 0)
        simRegistrySetDword(path.c_str(), "ignore", static_cast<uint32_t>(ignore));
    return 1;
}

int simdrv_add_card(const char *driverName, int32_t cardNumber, uint32_t hwType, uint32_t hwIndex, int32_t channelCount)
{
    if (!driverName || !*driverName || cardNumber < 0 || channelCount < 1 || channelCount > 26)
        return -1;
    Guard g;
    Driver &d = driver();
    std::string infoName = driverName + std::to_string(cardNumber);
    for (const auto &c : d.cards)
        if (sameName(c->infoName, infoName))
            return -1;
    auto card = std::make_unique<Card>();
    card->id = static_cast<int>(d.cards.size());
    card->driverName = driverName;
    card->number = cardNumber;
    card->hwType = hwType;
    card->hwIndex = hwIndex;
    card->infoName = infoName;
    for (int i = 0; i < channelCount; ++i) {
        auto ch = std::make_unique<Channel>();
        ch->card = card.get();
        ch->number = i;
        ch->deviceName = infoName + static_cast<char>('a' + i);
        ++d.channelsAdded;
        ch->name = "Channel " + std::to_string(d.channelsAdded);
        // A clock of its own for every channel, so that a reset or a copied
        // offset shows in the time stamps.
        ch->clockOrigin = d.now - 1000000ull * static_cast<uint64_t>(d.channelsAdded);
        ch->loadSince = d.now;
        card->channels.push_back(std::move(ch));
    }
    d.cards.push_back(std::move(card));
    return static_cast<int>(d.cards.size()) - 1;
}

int simdrv_set_card_versions(int card, uint32_t fwMajor, uint32_t fwMinor, uint32_t fwBuild, uint32_t version2High,
                             uint32_t version2Low, uint32_t version3, uint32_t extra)
{
    Guard g;
    Card *c = cardById(card);
    if (!c)
        return 0;
    c->fwMajor = fwMajor;
    c->fwMinor = fwMinor;
    c->fwBuild = fwBuild;
    c->version2High = version2High;
    c->version2Low = version2Low;
    c->version3 = version3;
    c->extra = extra;
    return 1;
}

int simdrv_set_channel_info(int card, int ch, const char *name, uint32_t transceiverType, uint32_t transceiverStatus,
                            uint32_t flags)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c)
        return 0;
    if (name)
        c->name = name;
    c->transceiverType = transceiverType;
    c->transceiverStatus = transceiverStatus;
    c->flags = flags;
    return 1;
}

int simdrv_set_channel_bus(int card, int ch, int bus)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c)
        return 0;
    c->bus = bus;
    return 1;
}

int simdrv_unplug_card(int card)
{
    Guard g;
    Card *c = cardById(card);
    if (!c)
        return 0;
    if (c->plugged) {
        c->plugged = false;
        detachCardClients(c);
    }
    return 1;
}

int simdrv_replug_card(int card)
{
    Guard g;
    Card *c = cardById(card);
    if (!c)
        return 0;
    c->plugged = true;
    return 1;
}

int simdrv_card_count(void)
{
    Guard g;
    return static_cast<int>(driver().cards.size());
}

const char *simdrv_channel_name(int card, int ch)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    return c ? c->deviceName.c_str() : nullptr;
}

void simdrv_echo_trace(int on) { simEchoDebug(on ? stderr : nullptr); }

// Per thread, as errno is; a plain array, so nothing of it is torn down at exit.
static thread_local char registryError[512];

int simdrv_registry_load(const char *file)
{
    std::string error = "no file named";
    const bool loaded = file && simRegistryLoad(file, &error);
    std::snprintf(registryError, sizeof registryError, "%s", loaded ? "" : error.c_str());
    return loaded ? 1 : 0;
}

const char *simdrv_registry_error(void) { return registryError; }

int simdrv_registry_save(const char *file) { return file && simRegistrySave(file) ? 1 : 0; }

} // extern "C"
