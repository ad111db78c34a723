// The host side of an update, packet by packet, for tests that drive a
// lens without the engine: connect, the data packets of every block, finish
// and disconnect, laid out as the lens expects them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vlens_host {

using Packet = std::array<uint8_t, 64>;

struct Update {
    std::vector<uint8_t> payload;
    uint32_t date = 0x20230724;
    uint32_t time = 0x14400000;
    uint16_t ver = 0x1440;
    std::string date_text = "202307241440";
};

Packet connect_packet(const Update &u);
// Every data packet of the transfer: 19 per 1024-byte block, the last block
// filled up with zeros.
std::vector<Packet> data_packets(const std::vector<uint8_t> &payload);
Packet simple_packet(uint8_t cmd);
Packet disconnect_packet(const Update &u);
// connect, data packets, finish, disconnect.
std::vector<Packet> update_packets(const Update &u);

// Deterministic test payload.
std::vector<uint8_t> pattern_payload(size_t len, uint32_t seed = 1);

} // namespace vlens_host
