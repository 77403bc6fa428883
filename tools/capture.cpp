/*
 * Writes CAN frames as packets of a pcap or pcapng file. The constructor picks the format from the
 * file name, writes the header and, for pcapng, numbers an interface for each channel; write()
 * then turns each event into a 16-byte frame, wraps it in a record and finds the interface by
 * channel index. Multi-byte numbers are appended low byte first whatever the host, except the
 * frame's identifier word. Everything reaches the file through put(), which flushes after each
 * record.
 */
#include "capture.h"

#include "text/frame_text.h"

namespace candrv {

namespace {

// pcap's link type for Linux SocketCAN frames (struct can_frame, identifier
// word in network byte order).
constexpr uint32_t LINKTYPE_CAN_SOCKETCAN = 227;
constexpr uint32_t CAN_EFF_FLAG = 0x80000000u;
constexpr uint32_t CAN_RTR_FLAG = 0x40000000u;
// Four bytes of identifier, one of length, three of padding and eight of data.
constexpr uint32_t CAN_FRAME_SIZE = 16;
constexpr uint32_t SNAPSHOT_LENGTH = 65535;

// pcapng's blocks and options.
constexpr uint32_t SECTION_HEADER = 0x0A0D0D0Au, INTERFACE_DESCRIPTION = 1, ENHANCED_PACKET = 6;
// IF_NAME and EPB_FLAGS are both 2 without a clash, because pcapng numbers these options
// separately for each block type.
constexpr uint16_t OPT_END = 0, IF_NAME = 2, IF_DESCRIPTION = 3, EPB_FLAGS = 2;
constexpr uint32_t INBOUND = 1, OUTBOUND = 2;

void put16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &b, uint32_t v, bool bigEndian = false)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? 3 - i : i))));
}

// Pads the whole buffer, not the last value, so what stands before an option must already be a
// multiple of 4 long.
void padTo4(std::vector<uint8_t> &b)
{
    while (b.size() % 4)
        b.push_back(0);
}

void option(std::vector<uint8_t> &b, uint16_t code, const std::string &value)
{
    put16(b, code);
    // The length leaves out the padding: a 5-byte name is recorded as 5 and followed by three zero
    // bytes.
    put16(b, static_cast<uint16_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    padTo4(b);
}

// A pcapng block: type, total length, body, total length again.
std::vector<uint8_t> block(uint32_t type, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> b;
    // The 12 bytes are the type and the two lengths. A packet body below has 20 bytes of fields,
    // 16 of frame and 12 of options, so its block is 60 long. The body must already be padded to
    // 4.
    const uint32_t length = static_cast<uint32_t>(12 + body.size());
    put32(b, type);
    put32(b, length);
    b.insert(b.end(), body.begin(), body.end());
    put32(b, length);
    return b;
}

// The frame as SocketCAN's struct can_frame.
std::vector<uint8_t> canFrame(const VcanMessage &m)
{
    std::vector<uint8_t> f;
    uint32_t id;
    // The error flag is tested first, so the identifier of an error frame is read as error class
    // bits and never as a standard or extended one.
    if (m.flags & VCAN_ERROR_FRAME)
        id = frametext::ERROR_FLAG | (m.id & frametext::ERROR_CLASS_MASK);
    else if (m.id & VCAN_EXT_ID)
        id = (m.id & VCAN_EXT_ID_MASK) | CAN_EFF_FLAG;
    else
        id = m.id & VCAN_STD_ID_MASK;
    const bool remote = !(m.flags & VCAN_ERROR_FRAME) && (m.flags & VCAN_REMOTE_FRAME);
    if (remote)
        id |= CAN_RTR_FLAG;
    put32(f, id, true);
    // A dlc above 8 is cut to the 8 data bytes that the frame can hold.
    const uint8_t length = m.dlc < 8 ? m.dlc : 8;
    f.push_back(length);
    // Fills bytes 5 to 7 with zeros so that the data starts at offset 8. 123#0A0B becomes 00 00 01
    // 23, 02, 00 00 00, then 0A 0B and six zeros. A remote frame keeps its length but has zeros
    // for data.
    f.resize(8, 0);
    for (uint8_t i = 0; i < 8; i++)
        f.push_back(!remote && i < length ? m.data[i] : 0);
    return f;
}

} // namespace

// The size test comes first because size() - 7 would wrap around for a shorter path. The ending is
// compared exactly, so ".PCAPNG" gives classic pcap.
CaptureWriter::CaptureWriter(const std::string &path, const std::vector<Channel> &channels)
    : file_(std::fopen(path.c_str(), "wb")), path_(path),
      pcapng_(path.size() >= 7 && path.compare(path.size() - 7, 7, ".pcapng") == 0)
{
    if (!file_)
        throw Failure("the capture file " + path + " cannot be created");
    std::vector<uint8_t> header;
    if (!pcapng_) {
        put32(header, 0xA1B2C3D4u); // microsecond time stamps
        put16(header, 2);           // version 2.4
        put16(header, 4);
        put32(header, 0);
        put32(header, 0);
        put32(header, SNAPSHOT_LENGTH);
        put32(header, LINKTYPE_CAN_SOCKETCAN);
        put(header);
        return;
    }
    std::vector<uint8_t> section;
    put32(section, 0x1A2B3C4Du); // byte-order magic
    put16(section, 1);           // version 1.0
    put16(section, 0);
    put32(section, 0xFFFFFFFFu); // section length: not given
    put32(section, 0xFFFFFFFFu);
    header = block(SECTION_HEADER, section);
    for (const Channel &c : channels) {
        std::vector<uint8_t> interface;
        put16(interface, LINKTYPE_CAN_SOCKETCAN);
        put16(interface, 0);
        put32(interface, SNAPSHOT_LENGTH);
        option(interface, IF_NAME, "can" + std::to_string(c.index));
        option(interface, IF_DESCRIPTION, c.name);
        // Code 0 and length 0 written as one 32-bit zero.
        put32(interface, OPT_END);
        const std::vector<uint8_t> b = block(INTERFACE_DESCRIPTION, interface);
        header.insert(header.end(), b.begin(), b.end());
        // The number must be the count before this entry goes in, so that the first channel gets
        // 0, the position of its description block. C++17 guarantees this by evaluating the right
        // side of an assignment first.
        interfaceOf_[c.index] = static_cast<uint32_t>(interfaceOf_.size());
    }
    put(header);
}

CaptureWriter::~CaptureWriter() { std::fclose(file_); }

void CaptureWriter::write(const VcanEvent &event, uint64_t epochUs)
{
    const std::vector<uint8_t> frame = canFrame(event.payload.msg);
    std::vector<uint8_t> record;
    if (!pcapng_) {
        // 1436509052249713 is stored as 1436509052 seconds and 249713 microseconds. This format
        // records neither channel nor direction.
        put32(record, static_cast<uint32_t>(epochUs / 1000000));
        put32(record, static_cast<uint32_t>(epochUs % 1000000));
        put32(record, CAN_FRAME_SIZE);
        put32(record, CAN_FRAME_SIZE);
        record.insert(record.end(), frame.begin(), frame.end());
        put(record);
        return;
    }
    const auto interface = interfaceOf_.find(event.chanIndex);
    if (interface == interfaceOf_.end())
        throw Failure("the capture file " + path_ + " has no interface for channel " + std::to_string(event.chanIndex));
    put32(record, interface->second);
    // pcapng takes the high half of the time first; microseconds are its default unit, so the
    // interface needs no resolution option.
    put32(record, static_cast<uint32_t>(epochUs >> 32));
    put32(record, static_cast<uint32_t>(epochUs));
    put32(record, CAN_FRAME_SIZE);
    put32(record, CAN_FRAME_SIZE);
    record.insert(record.end(), frame.begin(), frame.end());
    put16(record, EPB_FLAGS);
    put16(record, 4);
    put32(record, (event.payload.msg.flags & VCAN_TX) ? OUTBOUND : INBOUND);
    put32(record, OPT_END);
    put(block(ENHANCED_PACKET, record));
}

void CaptureWriter::put(const std::vector<uint8_t> &bytes)
{
    // The buffer is written as a single item, so a partial write returns 0 and is reported like a
    // failed one.
    if (std::fwrite(bytes.data(), bytes.size(), 1, file_) != 1 || std::fflush(file_) != 0)
        throw Failure("writing " + path_ + " failed");
}

} // namespace candrv
