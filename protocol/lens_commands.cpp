// Request-and-reply exchanges with an open lens. Each writes one packet and
// polls the non-blocking handle with the pause and attempt count the lens
// firmware is known to need.
#include "usbhid.h"
#include "packet.h"
#include "package_header.h"
#include "lens_pause.h"

#include <cstring>

namespace {
constexpr int CONNECT_ATTEMPTS = 100;
constexpr int CONNECT_PAUSE_MS = 10;
constexpr int INFO_ATTEMPTS = 3;
constexpr int INFO_PAUSE_MS = 10;
constexpr int HWID_PAUSE_MS = 2;
constexpr int DISCONNECT_ATTEMPTS = 100;
constexpr int DISCONNECT_PAUSE_MS = 10;
constexpr int SEND_ATTEMPTS = 50;
constexpr int SEND_PAUSE_MS = 10;

// The lens reports its time stamp as 0xhhmm0000 or as 0x0000hhmm. One with
// both halves set is neither and stays as it is, to fail the stamp check.
uint32_t normalised_time(uint32_t t)
{
    return (t & 0xFFFF0000u) == 0 ? t << 16 : t;
}
} // namespace

int UsbHid::connect_product()
{
    build_connect_request(hid_pkt, {fm_pkt_num, fm_len, FM_BLOCK_SIZE, FM_BLOCK_PKTS, fm_date, fm_time});
    if (write_packet(hid_pkt) < 0)
        return -1;
    lens_pause(1);
    uint8_t reply[HID_PKT_LEN];
    return await_reply(reply, CONNECT_ATTEMPTS, CONNECT_PAUSE_MS, false);  // any report counts
}

int UsbHid::disconnect_product()
{
    build_disconnect_request(hid_pkt, fm_ver, fm_date, fm_time, fm_date_text);
    if (write_packet(hid_pkt) < 0)
        return -1;
    uint8_t reply[HID_PKT_LEN];
    const int r = await_reply(reply, DISCONNECT_ATTEMPTS, DISCONNECT_PAUSE_MS, false);
    if (r != 0)
        return r;
    if (reply[1] == 0 || get_le32(reply + 8) != fm_date)
        return -5;
    const uint32_t t = get_le32(reply + 12);
    return (t == fm_time || uint32_t(t << 16) == fm_time) ? 0 : -5;
}

int UsbHid::get_product_info()
{
    build_simple_request(hid_pkt, CMD_PRODUCT_INFO);
    dev_fm_stamp = 0;
    lens_pause(INFO_PAUSE_MS);
    if (write_packet(hid_pkt) < 0)
        return -1;
    uint8_t reply[HID_PKT_LEN];
    const int r = await_reply(reply, INFO_ATTEMPTS, INFO_PAUSE_MS, true);
    if (r != 0)
        return r;
    std::memcpy(hid_pkt, reply, HID_PKT_LEN);
    if (!is_packet_valid(hid_pkt, HID_PKT_LEN))
        return -4;
    if (hid_pkt[0] != CMD_PRODUCT_INFO)
        return 0;
    const uint32_t date = get_le32(hid_pkt + 8);
    const uint32_t time = normalised_time(get_le32(hid_pkt + 12));
    dev_fm_stamp = is_lens_stamp_valid(date, time) ? (uint64_t(date) << 32) | time : 0;
    return 0;
}

int UsbHid::get_product_hwid_info()
{
    build_simple_request(hid_pkt, CMD_HWID_INFO);
    if (write_packet(hid_pkt) < 0)
        return -1;
    uint8_t reply[HID_PKT_LEN];
    const int r = await_reply(reply, 1, HWID_PAUSE_MS, true);
    if (r != 0)
        return r;
    std::memcpy(hid_pkt, reply, HID_PKT_LEN);
    return is_packet_valid(hid_pkt, HID_PKT_LEN) ? 0 : -4;
}

int UsbHid::send_and_read_packet(const uint8_t *data, int len, uint8_t *reply)
{
    uint8_t pkt[HID_PKT_LEN] = {};
    std::memcpy(pkt, data, size_t(qBound(0, len, HID_PKT_LEN)));
    if (write_packet(pkt) < 0)
        return -1;
    uint8_t in[HID_PKT_LEN];
    const int n = poll_reply(in, SEND_ATTEMPTS, SEND_PAUSE_MS, false);
    if (n < 0)
        return -1;  // the caller decides; the lens stays open
    if (n == 0)
        return -3;
    std::memcpy(reply, in, HID_PKT_LEN);
    return n;
}
