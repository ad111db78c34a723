// The 64-byte packet that travels in every HID report to and from the lens:
// checksum, command codes, request layouts and the digit-text helper.
#pragma once

#include <cstdint>

constexpr int HID_PKT_LEN = 64;
constexpr int HID_REPORT_LEN = HID_PKT_LEN + 1;  // report id 0 in front

constexpr uint8_t CMD_CONNECT = 0x55;
constexpr uint8_t CMD_DATA = 0x5A;
constexpr uint8_t CMD_FINISH = 0x04;
constexpr uint8_t CMD_DISCONNECT = 0x02;
constexpr uint8_t CMD_PRODUCT_INFO = 0x05;
constexpr uint8_t CMD_HWID_INFO = 0x09;

constexpr uint8_t DATA_MARKER = 0x56;        // byte 1 of every data packet
constexpr uint16_t FM_BLOCK_SIZE = 1024;
constexpr uint16_t FM_BLOCK_PKTS = 19;
constexpr int DATA_BYTES_PER_PKT = 56;

// CRC-32 of the lens's microcontroller CRC unit over little-endian words.
uint32_t calc_packet_checksum(const uint32_t *words, int count);
// The same rule over `count` words read little-endian from a byte buffer
// that need not be aligned.
uint32_t calc_checksum_le_bytes(const uint8_t *bytes, int count);

void update_packet_check(uint8_t *pkt, int len);
bool is_packet_valid(const uint8_t *pkt, int len);

// Decimal digits packed one per nibble, most significant first, at most 8.
uint32_t ConvertStrToU32(const char *text);

// Little-endian field access inside a packet.
void put_le16(uint8_t *p, uint16_t v);
void put_le32(uint8_t *p, uint32_t v);
uint16_t get_le16(const uint8_t *p);
uint32_t get_le32(const uint8_t *p);

// Request builders; each clears the 64 bytes first and stores the checksum.
struct ConnectFields {
    uint16_t pkt_num;
    uint32_t len;
    uint16_t block_size;
    uint16_t block_pkts;
    uint32_t date;
    uint32_t time;
};
void build_connect_request(uint8_t *pkt, const ConnectFields &f);
void build_disconnect_request(uint8_t *pkt, uint16_t ver, uint32_t date, uint32_t time,
                              const char *date_text);
void build_simple_request(uint8_t *pkt, uint8_t cmd);
