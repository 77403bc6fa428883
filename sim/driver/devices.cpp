// The driver's device namespace: information devices of cards, the init
// device and the ordinary instances of channels, and the open device files
// with their reads and writes.
#include <cstdlib>
#include <cstring>

#include "driver.h"

namespace simdrv {

class DeviceFile;

namespace {

// The device files open on the driver, which outlive a reset: it makes them
// dead, and their holders still close them. Never destroyed, as the driver.
std::set<DeviceFile *> &openFiles()
{
    static std::set<DeviceFile *> *files = new std::set<DeviceFile *>;
    return *files;
}

} // namespace

// How long a closing channel device may wait for its frames to reach a
// server its bus is joined to.
constexpr int FINISHING_MS = 1000;

class DeviceFile : public SimDeviceFile {
public:
    DeviceFile(const std::string &path, Card *infoCard, Channel *channel, int instance) : infoCard_(infoCard)
    {
        path_ = path;
        if (channel) {
            client_ = std::make_unique<Client>();
            client_->path = path;
            client_->channel = channel;
            client_->instance = instance;
            client_->queue = newQueue(DEFAULT_QUEUE_SIZE);
            channel->clients.push_back(client_.get());
        }
        openFiles().insert(this);
    }

    ~DeviceFile() override
    {
        if (client_) {
            awaitCarried(*client_, FINISHING_MS);
            awaitSentToServers(FINISHING_MS);
        }
        Guard g;
        detach();
        openFiles().erase(this);
    }

    void detach()
    {
        dead_ = true;
        infoCard_ = nullptr;
        if (client_ && client_->channel) {
            dropPending(*client_);
            auto &list = client_->channel->clients;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == client_.get()) {
                    list.erase(it);
                    break;
                }
            client_->channel = nullptr;
        }
    }

    Card *card() const
    {
        return infoCard_ ? infoCard_ : client_ && client_->channel ? client_->channel->card : nullptr;
    }
    Client *client() const { return dead_ ? nullptr : client_.get(); }
    const std::string &path() const { return path_; }

    bool ioctl(uint32_t code, void *inBuffer, uint32_t inSize, void *outBuffer, uint32_t outSize,
               uint32_t *bytesReturned, uint32_t *error) override
    {
        Guard g;
        LoggedCall &entry = logCall(SIMDRV_OP_REQUEST, path_, code, inBuffer, inSize);
        if (bytesReturned)
            *bytesReturned = 0;
        uint32_t ignored = 0;
        entry.done = alive(error) && !faulted(SIMDRV_OP_REQUEST, code, error) &&
                     handleRequest(client(), infoCard_, code, inBuffer, inSize, outBuffer, outSize,
                                   bytesReturned ? bytesReturned : &ignored, error);
        return entry.done;
    }

    bool read(void *buffer, uint32_t size, uint32_t *bytesRead, uint32_t *error) override
    {
        Guard g;
        LoggedCall &entry = logCall(SIMDRV_OP_READ, path_, 0, nullptr, 0);
        *bytesRead = 0;
        entry.done = alive(error) && !faulted(SIMDRV_OP_READ, 0, error) && readEvent(buffer, size, bytesRead, error);
        return entry.done;
    }

    bool write(const void *buffer, uint32_t size, uint32_t *bytesWritten, uint32_t *error) override
    {
        Guard g;
        // A record of another size is refused unread, so its bytes are not kept.
        LoggedCall &entry = logCall(SIMDRV_OP_WRITE, path_, 0, buffer, size == sizeof(VcanEvent) ? size : 0);
        *bytesWritten = 0;
        const bool ok =
            alive(error) && !faulted(SIMDRV_OP_WRITE, 0, error) && writeFrame(buffer, size, bytesWritten, error);
        entry.done = ok && *bytesWritten == size;
        return ok;
    }

private:
    bool alive(uint32_t *error) const
    {
        if (dead_) {
            *error = ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
        return true;
    }

    bool faulted(int op, uint32_t code, uint32_t *error) const
    {
        *error = takeFault(op, path_, code);
        return *error != 0;
    }

    bool readEvent(void *buffer, uint32_t size, uint32_t *bytesRead, uint32_t *error)
    {
        if (!client_ || size < sizeof(VcanEvent) || !buffer) {
            *error = PLAT_ERROR_INVALID_PARAMETER;
            return false;
        }
        VcanEvent ev;
        if (popEvent(*client_->queue, &ev)) {
            std::memcpy(buffer, &ev, sizeof ev);
            *bytesRead = sizeof ev;
        }
        return true; // an empty queue answers at once with 0 bytes
    }

    bool writeFrame(const void *buffer, uint32_t size, uint32_t *bytesWritten, uint32_t *error)
    {
        const Driver &d = driver();
        if (!client_ || size != sizeof(VcanEvent) || !buffer) {
            *error = PLAT_ERROR_INVALID_PARAMETER;
            return false;
        }
        VcanEvent request;
        std::memcpy(&request, buffer, sizeof request);
        if (request.tag != TX_MSG) {
            *error = PLAT_ERROR_INVALID_PARAMETER;
            return false;
        }
        if (!client_->activated) {
            *error = PLAT_ERROR_NOT_READY;
            return false;
        }
        if (request.payload.msg.dlc > 15) { // no controller takes a longer length code
            *error = PLAT_ERROR_INVALID_PARAMETER;
            return false;
        }
        if (d.txFullAll || d.txFullPaths.count(path_) || serverBacklogFull(client_->channel->bus) ||
            !transmit(*client_, request))
            return true; // transmit queue full: nothing taken
        *bytesWritten = sizeof request;
        return true;
    }

    std::string path_;
    Card *infoCard_;
    std::unique_ptr<Client> client_;
    bool dead_ = false;
};

namespace {

const char PREFIX[] = "\\\\.\\";

bool isTaken(const Channel &ch, int instance)
{
    for (const Client *c : ch.clients)
        if (c->instance == instance)
            return true;
    return false;
}

// Parses "<number>" as an instance of 2..127 (no sign, no leading zero).
int instanceNumber(const std::string &s)
{
    if (s.empty() || s.size() > 3 || s[0] == '0')
        return -1;
    for (char c : s)
        if (c < '0' || c > '9')
            return -1;
    int n = std::atoi(s.c_str());
    return n >= 2 && n <= 127 ? n : -1;
}

uint32_t takenError()
{
    uint32_t platformId = 0;
    if (platGetVersion(&platformId) && platformId == PLAT_VER_WIN32_WINDOWS)
        return PLAT_ERROR_FILE_NOT_FOUND;
    return PLAT_ERROR_ACCESS_DENIED;
}

class Namespace : public SimDeviceNamespace {
public:
    SimDeviceFile *open(const char *path, uint32_t *error) override
    {
        Guard g;
        const std::string p = path ? path : "";
        LoggedCall &entry = logCall(SIMDRV_OP_OPEN, p, 0, nullptr, 0);
        *error = takeFault(SIMDRV_OP_OPEN, p, 0);
        SimDeviceFile *file = *error ? nullptr : openDevice(p, error);
        entry.done = file != nullptr;
        return file;
    }

private:
    static SimDeviceFile *openDevice(const std::string &p, uint32_t *error)
    {
        *error = PLAT_ERROR_FILE_NOT_FOUND;
        if (p.compare(0, sizeof PREFIX - 1, PREFIX) != 0)
            return nullptr;
        std::string rest = p.substr(sizeof PREFIX - 1);
        size_t dot = rest.rfind('.');
        if (dot == std::string::npos)
            return nullptr;
        std::string base = rest.substr(0, dot), suffix = rest.substr(dot + 1);
        for (const auto &card : driver().cards) {
            if (!card->plugged)
                continue;
            if (sameName(suffix, "info") && sameName(base, card->infoName)) {
                *error = 0;
                return new DeviceFile(p, card.get(), nullptr, 0);
            }
            for (const auto &ch : card->channels) {
                if (!sameName(base, ch->deviceName))
                    continue;
                int instance = sameName(suffix, "init") ? 1 : instanceNumber(suffix);
                if (instance < 0)
                    return nullptr;
                if (isTaken(*ch, instance)) {
                    *error = instance == 1 ? PLAT_ERROR_ACCESS_DENIED : takenError();
                    return nullptr;
                }
                *error = 0;
                return new DeviceFile(p, nullptr, ch.get(), instance);
            }
        }
        return nullptr;
    }
};

} // namespace

void installNamespace()
{
    static Namespace *ns = new Namespace; // never destroyed: the platform opens in it to the end
    simSetDeviceNamespace(ns);
}

void detachAllClients()
{
    for (DeviceFile *f : openFiles())
        f->detach();
}

void detachCardClients(Card *card)
{
    for (DeviceFile *f : openFiles())
        if (f->card() == card)
            f->detach();
}

Client *clientByPath(const std::string &path)
{
    for (DeviceFile *f : openFiles())
        if (f->client() && f->path() == path)
            return f->client();
    return nullptr;
}

} // namespace simdrv

using namespace simdrv;

extern "C" int simdrv_open_handles(void)
{
    Guard g;
    return static_cast<int>(openFiles().size());
}
