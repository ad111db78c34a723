/*
 * Builds the host's half of an update as a list of ready-made reports, so a test can play it, cut
 * it short or alter it. update_packets strings together the connect request, the data packets, the
 * finish and the disconnect, all taken from one Update, so their stamps agree. The functions here
 * keep no state between calls.
 */
#include "host_packets.h"

#include "packet.h"

#include <algorithm>
#include <cstring>

namespace vlens_host {

namespace {

// Rounds up: 2500 bytes give 3547 / 1024 = 3 blocks, 1024 give 1 and an empty payload gives 0.
size_t block_count(size_t len)
{
    return (len + FM_BLOCK_SIZE - 1) / FM_BLOCK_SIZE;
}

} // namespace

Packet connect_packet(const Update &u)
{
    Packet p{};
    const size_t blocks = block_count(u.payload.size());
    build_connect_request(p.data(), {uint16_t(blocks * FM_BLOCK_PKTS), uint32_t(u.payload.size()),
                                     FM_BLOCK_SIZE, FM_BLOCK_PKTS, u.date, u.time});
    return p;
}

// One packet buffer per block, cleared before packet 0; each packet
// overwrites the sequence number, its block bytes and the checksum, so
// packet 18 still carries packet 17's bytes from 20 on.
std::vector<Packet> data_packets(const std::vector<uint8_t> &payload)
{
    std::vector<Packet> out;
    const size_t blocks = block_count(payload.size());
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t block[FM_BLOCK_SIZE] = {};
        const size_t start = b * FM_BLOCK_SIZE;
        std::copy(payload.begin() + long(start),
                  payload.begin() + long(std::min(payload.size(), start + FM_BLOCK_SIZE)), block);
        Packet p{};
        p[0] = CMD_DATA;
        p[1] = DATA_MARKER;
        for (int k = 0; k < FM_BLOCK_PKTS; ++k) {
            // The sequence number runs on over the whole transfer, so block 1 starts at 19.
            put_le16(p.data() + 2, uint16_t(b * FM_BLOCK_PKTS + size_t(k)));
            const int from = DATA_BYTES_PER_PKT * k;
            // Packets 0 to 17 copy 56 bytes each; for packet 18 only 1024 - 1008 = 16 are left,
            // and the min stops the read there.
            std::memcpy(p.data() + 4, block + from, size_t(std::min(DATA_BYTES_PER_PKT, FM_BLOCK_SIZE - from)));
            update_packet_check(p.data(), HID_PKT_LEN);
            out.push_back(p);
        }
    }
    return out;
}

Packet simple_packet(uint8_t cmd)
{
    Packet p{};
    build_simple_request(p.data(), cmd);
    return p;
}

Packet disconnect_packet(const Update &u)
{
    Packet p{};
    build_disconnect_request(p.data(), u.ver, u.date, u.time, u.date_text.c_str());
    return p;
}

std::vector<Packet> update_packets(const Update &u)
{
    std::vector<Packet> out{connect_packet(u)};
    const auto data = data_packets(u.payload);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(simple_packet(CMD_FINISH));
    out.push_back(disconnect_packet(u));
    return out;
}

std::vector<uint8_t> pattern_payload(size_t len, uint32_t seed)
{
    std::vector<uint8_t> out(len);
    // Adding 1 keeps seed 0 from starting at zero, a state the xorshift steps would never leave.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return out;
}

} // namespace vlens_host
