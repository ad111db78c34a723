/*
 * Builds request packets and seals or checks them with a CRC-32 in their last four bytes. Each
 * builder zeroes the packet, stores its fields and calls update_packet_check last, since a later
 * write would make the checksum stale. The sum covers the words before it: in a 64-byte packet, 15
 * words, bytes 0 to 59. is_packet_valid recomputes that sum and compares it with the stored one.
 */
#include "packet.h"

#include <cstring>

namespace {

constexpr uint32_t CRC_POLY = 0x04C11DB7u;

uint32_t crc_table_entry(uint32_t top_byte)
{
    uint32_t r = top_byte << 24;
    for (int bit = 0; bit < 8; ++bit)
        r = (r & 0x80000000u) ? (r << 1) ^ CRC_POLY : (r << 1);
    return r;
}

struct CrcTable {
    uint32_t v[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i)
            v[i] = crc_table_entry(i);
    }
};

// Feeding a word most significant bit first is the same as feeding its four
// bytes from the top one down, so a byte table gives the bitwise result.
uint32_t crc_word(uint32_t crc, uint32_t word)
{
    static const CrcTable table;
    for (int shift = 24; shift >= 0; shift -= 8)
        crc = (crc << 8) ^ table.v[((crc >> 24) ^ (word >> shift)) & 0xFFu];
    return crc;
}

} // namespace

uint32_t calc_packet_checksum(const uint32_t *words, int count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i)
        crc = crc_word(crc, words[i]);
    // No bit reflection and no final inversion, so the result differs from zlib's crc32; a count
    // of zero gives 0xFFFFFFFF.
    return crc;
}

uint32_t calc_checksum_le_bytes(const uint8_t *bytes, int count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i)
        crc = crc_word(crc, get_le32(bytes + 4 * i));
    return crc;
}

void update_packet_check(uint8_t *pkt, int len)
{
    if (len < 4)
        return;
    put_le32(pkt + len - 4, calc_checksum_le_bytes(pkt, (len - 4) / 4));
}

bool is_packet_valid(const uint8_t *pkt, int len)
{
    if (len < 4)
        return false;
    return get_le32(pkt + len - 4) == calc_checksum_le_bytes(pkt, (len - 4) / 4);
}

uint32_t ConvertStrToU32(const char *text)
{
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        if (c == '\0')
            break;
        // Any other character leaves its nibble zero but still uses up a position: "2024" gives
        // 0x20240000 and "12:3" gives 0x12030000.
        if (c >= '0' && c <= '9')
            value |= uint32_t(c - '0') << (28 - 4 * i);
    }
    return value;
}

void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint16_t get_le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t get_le32(const uint8_t *p)
{
    // The casts come before the shifts: a byte promotes to signed int, where p[3] << 24 could
    // overflow.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void build_connect_request(uint8_t *pkt, const ConnectFields &f)
{
    std::memset(pkt, 0, HID_PKT_LEN);
    pkt[0] = CMD_CONNECT;
    put_le16(pkt + 2, f.pkt_num);
    put_le32(pkt + 4, f.len);
    put_le16(pkt + 8, f.block_size);
    put_le16(pkt + 10, f.block_pkts);
    put_le32(pkt + 16, f.date);
    put_le32(pkt + 20, f.time);
    update_packet_check(pkt, HID_PKT_LEN);
}

void build_disconnect_request(uint8_t *pkt, uint16_t ver, uint32_t date, uint32_t time,
                              const char *date_text)
{
    std::memset(pkt, 0, HID_PKT_LEN);
    // The text goes in first and the fixed fields over it: the lens expects
    // the tail of the text from its tenth character on at byte 17.
    const size_t n = strnlen(date_text, 32);
    // At most 32 characters, bytes 8 to 39, go in without a terminator, well clear of the checksum
    // at byte 60.
    std::memcpy(pkt + 8, date_text, n);
    pkt[0] = CMD_DISCONNECT;
    pkt[1] = 0;
    put_le16(pkt + 2, ver);
    pkt[4] = 0x06;
    pkt[5] = 0x06;
    pkt[6] = 0;
    pkt[7] = 0;
    put_le32(pkt + 8, date);
    put_le32(pkt + 13, time);
    // Must follow the write at 13: it replaces bytes 13 to 15 but leaves 16, which keeps the top
    // byte of time. 0x11223344 ends as 44 33 22 11 11 from byte 12.
    put_le32(pkt + 12, time);
    update_packet_check(pkt, HID_PKT_LEN);
}

void build_simple_request(uint8_t *pkt, uint8_t cmd)
{
    std::memset(pkt, 0, HID_PKT_LEN);
    pkt[0] = cmd;
    update_packet_check(pkt, HID_PKT_LEN);
}
