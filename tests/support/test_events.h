// Event records as the tests write them: every byte zero but the fields
// given, so a comparison of whole records means something.
#pragma once

#include <cstring>
#include <initializer_list>

#include "contract/event_names.h"

struct TestMessage {
    uint8_t tag = RX_MSG;
    uint8_t chanIndex = 0;
    uint32_t id = 0;
    uint8_t dlc = 0;
    uint8_t flags = 0;
    uint8_t tid = 0;
    uint32_t timeStamp = 0;
};

inline VcanEvent testMessage(const TestMessage &m, std::initializer_list<uint8_t> data = {})
{
    VcanEvent e;
    std::memset(&e, 0, sizeof e);
    e.tag = m.tag;
    e.chanIndex = m.chanIndex;
    e.tid = m.tid;
    e.timeStamp = m.timeStamp;
    e.payload.msg.id = m.id;
    e.payload.msg.dlc = m.dlc;
    e.payload.msg.flags = m.flags;
    size_t i = 0;
    for (uint8_t byte : data)
        if (i < sizeof e.payload.msg.data)
            e.payload.msg.data[i++] = byte;
    return e;
}
