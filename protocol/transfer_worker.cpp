// The transfer job, run in the worker thread: connect, the payload in
// 1024-byte blocks of 19 data packets with one acknowledgement per block,
// finish, disconnect with confirmation of the new firmware stamp.
#include "usbhid.h"
#include "packet.h"
#include "lens_pause.h"
#include "timer_slack.h"

#include <cstring>

namespace {
constexpr int ACK_ATTEMPTS = 500;
constexpr int ACK_PAUSE_MS = 2;
constexpr int FINISH_PAUSE_MS = 1000;
constexpr int LAST_FULL_PKT_OFFSET = 967;  // 56 * 17 + 15: packets 0..17 carry 56 bytes
// The image area was cleared (or never loaded): there is nothing to send.
constexpr int ERR_NO_IMAGE = -6;

const char *word_for(int code)
{
    switch (code) {
    case -3: return "usb device no ack!";
    case -2: return "usb driver err, read!";
    case -1: return "usb driver err, write!";
    default: return "firmware updat fail";
    }
}
} // namespace

void UsbHid::hidLoadSlot(const QString &word)
{
    if (word != QLatin1String("start"))
        return;
    if (hidHandle == nullptr) {
        emit hidLoadEndSignal(QStringLiteral("hidHandle is NULL"), 0);
        return;
    }
    emit hidLoadEndSignal(QStringLiteral("start"), 0);
    const TimerSlack punctual_pauses;
    int r = fm_block_num == 0 ? ERR_NO_IMAGE : connect_product();
    uint8_t block[FM_BLOCK_SIZE];
    for (uint32_t i = 0; r >= 0 && i < fm_block_num; ++i) {
        r = updata_product(block_at(i, block), int(i));
        if (r >= 0)
            emit hidLoadEndSignal(QStringLiteral("loading"), int(100u * (i + 1) / fm_block_num));
    }
    if (r >= 0) {
        lens_pause(FINISH_PAUSE_MS);
        std::memset(block, 0, sizeof block);
        block[0] = CMD_FINISH;
        update_packet_check(block, HID_PKT_LEN);
        uint8_t reply[HID_PKT_LEN];
        send_and_read_packet(block, HID_PKT_LEN, reply);
        // A failed finish write has closed the lens: nothing is left to
        // disconnect through.
        r = hidHandle == nullptr ? -1 : disconnect_product();
    }
    if (r == 0)
        emit hidLoadEndSignal(QStringLiteral("ok"), 0);
    else
        emit hidLoadEndSignal(QString::fromLatin1(word_for(r)), r);
}

// Block i of the image. A whole block is sent straight from the image
// area; the last, shorter one is copied into `spare` and padded with zeros.
unsigned char *UsbHid::block_at(uint32_t i, unsigned char *spare)
{
    const uint32_t offset = i * FM_BLOCK_SIZE;
    if (offset + FM_BLOCK_SIZE <= fm_len && offset + FM_BLOCK_SIZE <= FM_BUF_SIZE)
        return fm_buf + offset;
    const uint32_t avail = fm_len > offset ? fm_len - offset : 0;
    const uint32_t n = avail < FM_BLOCK_SIZE ? avail : FM_BLOCK_SIZE;
    std::memset(spare, 0, FM_BLOCK_SIZE);
    if (n > 0)
        std::memcpy(spare, fm_buf + offset, n);
    return spare;
}

int UsbHid::updata_product(unsigned char *block, int index)
{
    std::memset(hid_pkt, 0, sizeof hid_pkt);
    hid_pkt[0] = CMD_DATA;
    hid_pkt[1] = DATA_MARKER;
    const uint16_t base = uint16_t(index * FM_BLOCK_PKTS);
    const int pkts = fm_block_pkts > 0 ? qMin<int>(fm_block_pkts, FM_BLOCK_PKTS) : 1;
    for (int k = 0; k < pkts; ++k) {
        put_le16(hid_pkt + 2, uint16_t(base + k));
        const int from = DATA_BYTES_PER_PKT * k;
        // The 19th packet carries the block's last 16 bytes; bytes 20..59
        // keep what the 18th packet carried there, as the lens expects.
        const int n = from <= LAST_FULL_PKT_OFFSET ? DATA_BYTES_PER_PKT : FM_BLOCK_SIZE - from;
        std::memcpy(hid_pkt + 4, block + from, size_t(n));
        update_packet_check(hid_pkt, HID_PKT_LEN);
        if (write_packet(hid_pkt) < 0)
            return -1;
    }
    uint8_t reply[HID_PKT_LEN];
    const int r = await_reply(reply, ACK_ATTEMPTS, ACK_PAUSE_MS, true);
    if (r != 0)
        return r;
    return is_packet_valid(reply, HID_PKT_LEN) ? 0 : -4;
}
