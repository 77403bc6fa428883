// What candrv waits on for a port's events, instead of polling: the port's
// notification, level 1. On Linux an eventfd of the tool's own, which the
// driver makes readable while events wait; on Windows an event it signals.
#pragma once

#include "session.h"

namespace candrv {

class EventWait {
public:
    explicit EventWait(const Port &port);
    ~EventWait();
    EventWait(const EventWait &) = delete;
    EventWait &operator=(const EventWait &) = delete;

    // Returns when events wait, at the latest after `ms` milliseconds (or
    // at a signal such as Ctrl-C). Take the events after it returns.
    void wait(int ms);

private:
    void *handle_ = nullptr;
};

} // namespace candrv
