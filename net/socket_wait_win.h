// The one Winsock wait, for Waiter (sockets_win.cpp) and SocketSet
// (server_sockets_win.cpp) alike: every socket reports to one event object
// (WSAEventSelect), which one WaitForMultipleObjects waits on together with
// the ports' notification events and the console's stop event.
#pragma once
#ifdef _WIN32

#include <vector>

#include "socket_options.h"

namespace net {

// One wait over sockets (records with socket, read, write, readable and
// writable) and notification handles, for Waiter and SocketSet alike;
// `always`: the events every socket reports, as both readable and writable.
template <class Entries> inline void waitOn(WSAEVENT socketEvent, Entries &entries,
                                            const std::vector<void *> &notifications, int timeoutMs, long always)
{
    WSAResetEvent(socketEvent);
    // Selecting again records data that waits already, so reads see a
    // level. Room to send it does not record: that comes only after a send
    // found none (Waiter::add), as Winsock documents and Wine does.
    for (const auto &e : entries)
        WSAEventSelect(static_cast<SOCKET>(e.socket), socketEvent,
                       (e.read ? FD_READ | FD_ACCEPT | FD_CLOSE : 0) | (e.write ? FD_WRITE | FD_CONNECT : 0) | always);
    std::vector<HANDLE> handles{socketEvent};
    if (stopEvent)
        handles.push_back(stopEvent);
    for (void *n : notifications)
        if (handles.size() < MAXIMUM_WAIT_OBJECTS)
            handles.push_back(static_cast<HANDLE>(n));
    if (!stopRequested())
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    for (auto &e : entries) {
        WSANETWORKEVENTS happened{};
        WSAEnumNetworkEvents(static_cast<SOCKET>(e.socket), nullptr, &happened);
        e.readable = (happened.lNetworkEvents & (FD_READ | FD_ACCEPT | FD_CLOSE | always)) != 0;
        e.writable = (happened.lNetworkEvents & (FD_WRITE | FD_CONNECT | always)) != 0;
    }
}

} // namespace net
#endif
