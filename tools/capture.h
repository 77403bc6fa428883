// Capture files that Wireshark and tshark open: classic pcap with the
// SocketCAN link type, or pcapng when the file name ends in .pcapng, with an
// interface per channel (named canN, described by the channel's name) and
// each packet's direction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "session.h"

namespace candrv {

class CaptureWriter {
public:
    // Creates the file (a Failure when it cannot) and writes its header,
    // and in pcapng an interface for each of the channels.
    CaptureWriter(const std::string &path, const std::vector<Channel> &channels);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // One packet of a frame or error frame (in the frame text's form) at
    // `epochUs`: outbound when it is the port's own transmission.
    void write(const VcanEvent &event, uint64_t epochUs);

private:
    void put(const std::vector<uint8_t> &bytes);

    std::FILE *file_;
    std::string path_;
    bool pcapng_;
    std::map<uint32_t, uint32_t> interfaceOf_; // channel index -> pcapng interface
};

} // namespace candrv
