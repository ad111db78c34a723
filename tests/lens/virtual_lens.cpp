/*
 * Plays the lens in the update protocol: each call of receive takes one report, tests its length
 * and checksum, and hands it to the handler for its command, which may return a sealed reply. A
 * connect opens a session by resetting the counters and buffers, data packets fill one block at a
 * time, and completed blocks are appended to the payload. Breaches by the host are collected as
 * violation texts, and the disconnect compares their number with the one noted at connect to
 * decide on the update. Fault settings chosen by the test alter or suppress the replies.
 */
#include "virtual_lens.h"

#include "packet.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vlens {

namespace {

// Every reply of the lens is a full 64-byte report that starts with the
// code of the command it answers.
Report blank_reply(uint8_t cmd)
{
    Report r(HID_PKT_LEN, 0);
    r[0] = cmd;
    return r;
}

// Must follow the last change to the reply's fields, since the checksum covers them.
void seal(Report &r)
{
    update_packet_check(r.data(), HID_PKT_LEN);
}

// Flips every bit of the first checksum byte, at index 60, so a sealed reply no longer matches.
void spoil_checksum(Report &r)
{
    r[HID_PKT_LEN - 4] ^= 0xFF;
}

std::string format(const char *fmt, ...)
{
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Data packet k of a block carries 56 block bytes, the last one the 16
// bytes left from 1008 on.
constexpr int LAST_PKT = FM_BLOCK_PKTS - 1;
constexpr int LAST_PKT_BYTES = FM_BLOCK_SIZE - DATA_BYTES_PER_PKT * LAST_PKT;
constexpr int STALE_FROM = 4 + LAST_PKT_BYTES;  // bytes 20..59 of packet 18
// A date-version text has at most 32 characters, so the tail that starts
// at byte 17 (its tenth character on) ends with a zero at byte 40 at most.
constexpr int TEXT_TAIL_FROM = 17;
// For the 12-character 202307241440 the tail is the last three characters, at bytes 17 to 19, with
// the zero at byte 20.
constexpr int TEXT_TAIL_END_MAX = TEXT_TAIL_FROM + 32 - 9;

} // namespace

VirtualLens::VirtualLens(Identity id) : id_(id) {}

std::optional<Report> VirtualLens::receive(const uint8_t *pkt, size_t len)
{
    if (pkt == nullptr || len == 0) {
        violation("empty report");
        return std::nullopt;
    }
    const uint8_t cmd = pkt[0];
    // Noted before the checks, so a report that is rejected for its length or checksum is still in
    // the command log.
    commands_.push_back(cmd);
    if (len != size_t(HID_PKT_LEN)) {
        violation(format("report of %zu bytes (command 0x%02X), expected 64", len, unsigned(cmd)));
        return std::nullopt;
    }
    if (!is_packet_valid(pkt, HID_PKT_LEN)) {
        violation(format("bad checksum on command 0x%02X", unsigned(cmd)));
        return std::nullopt;
    }

    std::optional<Report> reply;
    switch (cmd) {
    case CMD_CONNECT:
        reply = on_connect(pkt);
        break;
    case CMD_DATA:
        reply = on_data(pkt);
        break;
    case CMD_FINISH:
        // Bytes 60 to 63 hold the checksum, so the zero check ends at 59.
        check_zero(pkt, 1, 59, "finish request");
        reply = on_finish();
        break;
    case CMD_DISCONNECT:
        reply = on_disconnect(pkt);
        break;
    case CMD_PRODUCT_INFO:
        check_zero(pkt, 1, 59, "product info request");
        reply = on_product_info();
        break;
    case CMD_HWID_INFO:
        check_zero(pkt, 1, 59, "hardware id request");
        reply = on_hwid_info();
        break;
    default:
        violation(format("unknown command 0x%02X", unsigned(cmd)));
        return std::nullopt;
    }
    // A silenced lens still acts on what it hears; only its answer is lost.
    if (!reply || silenced(cmd))
        return std::nullopt;
    if (faults.bad_checksum_command == int(cmd))
        spoil_checksum(*reply);
    // Cutting comes last: spoil_checksum writes at index 60 and needs the full reply.
    return finish_reply(*reply);
}

std::optional<Report> VirtualLens::on_connect(const uint8_t *pkt)
{
    // Taken before the checks below, so that a faulty connect counts against its own session while
    // breaches from earlier ones do not.
    violations_at_connect_ = violations_.size();
    const uint16_t pkt_num = get_le16(pkt + 2);
    const uint32_t len = get_le32(pkt + 4);
    const uint16_t block_size = get_le16(pkt + 8);
    const uint16_t block_pkts = get_le16(pkt + 10);
    if (block_size != FM_BLOCK_SIZE)
        violation(format("connect: block size %u, expected 1024", unsigned(block_size)));
    if (block_pkts != FM_BLOCK_PKTS)
        violation(format("connect: %u packets per block, expected 19", unsigned(block_pkts)));
    if (len == 0)
        violation("connect: empty payload announced");
    // The sum is done in 64 bits because a length near the top of the 32-bit range would wrap.
    // 2500 bytes give 3 blocks and 57 packets.
    const uint64_t blocks = (uint64_t(len) + FM_BLOCK_SIZE - 1) / FM_BLOCK_SIZE;
    if (pkt_num != blocks * FM_BLOCK_PKTS)
        violation(format("connect: %u data packets announced for %u bytes, expected %llu",
                         unsigned(pkt_num), unsigned(len),
                         static_cast<unsigned long long>(blocks * FM_BLOCK_PKTS)));
    check_zero(pkt, 1, 1, "connect request");
    check_zero(pkt, 12, 15, "connect request");
    check_zero(pkt, 24, 59, "connect request");

    announced_len_ = len;
    announced_pkts_ = pkt_num;
    // Held apart from id_ until the disconnect, so that a broken-off update leaves the reported
    // stamps as they were.
    new_date_ = get_le32(pkt + 16);
    new_time_ = get_le32(pkt + 20);
    payload_.clear();
    block_.assign(FM_BLOCK_SIZE, 0);
    std::memset(prev_pkt_, 0, sizeof prev_pkt_);
    data_packets_ = 0;
    blocks_acked_ = 0;
    blocks_received_ = 0;
    connected_ = true;
    finished_ = false;
    updated_ = false;

    Report r = blank_reply(CMD_CONNECT);
    r[1] = 1;
    seal(r);
    return r;
}

// A packet that is out of place is dropped: the lens keeps waiting for the
// one it expects, so the block it belongs to is never acknowledged.
std::optional<Report> VirtualLens::on_data(const uint8_t *pkt)
{
    const unsigned seq = get_le16(pkt + 2);
    if (!connected_) {
        violation(format("data packet %u while not connected", seq));
        return std::nullopt;
    }
    if (pkt[1] != DATA_MARKER) {
        violation(format("data packet %u: byte 1 is 0x%02X, expected 0x56", seq, unsigned(pkt[1])));
        return std::nullopt;
    }
    // data_packets_ counts the packets accepted, so it is also the next sequence number due.
    if (seq != unsigned(data_packets_)) {
        violation(format("data packet %u out of sequence, expected %d", seq, data_packets_));
        return std::nullopt;
    }
    if (seq >= announced_pkts_) {
        violation(format("data packet %u beyond the %u announced", seq, unsigned(announced_pkts_)));
        return std::nullopt;
    }
    const int k = int(seq % FM_BLOCK_PKTS);
    if (k == 0)
        block_.assign(FM_BLOCK_SIZE, 0);
    if (k < LAST_PKT) {
        std::memcpy(block_.data() + DATA_BYTES_PER_PKT * k, pkt + 4, DATA_BYTES_PER_PKT);
    } else {
        std::memcpy(block_.data() + DATA_BYTES_PER_PKT * k, pkt + 4, LAST_PKT_BYTES);
        // Compares the 40 bytes from 20 to 59; the checksum after them is left out because each
        // packet has its own.
        if (std::memcmp(pkt + STALE_FROM, prev_pkt_ + STALE_FROM, HID_PKT_LEN - 4 - STALE_FROM) != 0)
            violation(format("data packet %u: bytes 20..59 differ from what packet %u carried", seq,
                             seq - 1));
    }
    // Reached only by accepted packets, so a dropped one does not disturb the next comparison.
    std::memcpy(prev_pkt_, pkt, HID_PKT_LEN);
    ++data_packets_;
    if (k != LAST_PKT)
        return std::nullopt;
    return complete_block(int(seq / FM_BLOCK_PKTS));
}

std::optional<Report> VirtualLens::complete_block(int block)
{
    // Counted apart from the acks: a block whose ack is withheld or spoiled has still arrived and
    // must not stop the update.
    ++blocks_received_;
    const uint64_t start = uint64_t(block) * FM_BLOCK_SIZE;
    if (start >= announced_len_) {
        violation(format("block %d lies beyond the %u bytes announced", block, unsigned(announced_len_)));
    } else if (start + FM_BLOCK_SIZE > announced_len_) {
        // The tail of the last block after the payload must be zero.
        const size_t used = size_t(announced_len_ - start);
        // In a 2500-byte update block 2 starts at 2048, so used is 452 and bytes 452 to 1023 must
        // be zero. A single violation names the first that is not.
        const auto first = std::find_if(block_.begin() + long(used), block_.end(),
                                        [](uint8_t b) { return b != 0; });
        if (first != block_.end())
            violation(format("block %d: byte %ld after the payload's end is not zero", block,
                             long(first - block_.begin())));
    }
    payload_.insert(payload_.end(), block_.begin(), block_.end());
    // The padding goes again: after block 2 of 2500 bytes the payload shrinks from 3072 to 2500.
    if (payload_.size() > announced_len_)
        payload_.resize(announced_len_);

    // Silence is tested here as well as in receive, because a reply dropped there would already
    // have counted in blocks_acked_.
    if (faults.no_ack_block == block || silenced(CMD_DATA))
        return std::nullopt;
    Report r = blank_reply(CMD_DATA);
    put_le16(r.data() + 2, uint16_t(block));
    seal(r);
    if (faults.bad_ack_block == block)
        spoil_checksum(r);
    else
        ++blocks_acked_;
    return r;
}

// Accepts the finish in any case and only notes what was wrong; the consequence follows at the
// disconnect.
std::optional<Report> VirtualLens::on_finish()
{
    if (!connected_)
        violation("finish while not connected");
    else if (blocks_received_ < expected_blocks())
        violation(format("finish after %d of %d blocks", blocks_received_, expected_blocks()));
    finished_ = true;
    Report r = blank_reply(CMD_FINISH);
    r[1] = 1;
    seal(r);
    return r;
}

std::optional<Report> VirtualLens::on_disconnect(const uint8_t *pkt)
{
    Report r = blank_reply(CMD_DISCONNECT);
    if (!connected_) {
        violation("disconnect while not connected");
        // Byte 1 stays 0, a refusal, and the stamps are the lens's current ones, as no session is
        // open.
        put_le32(r.data() + 8, id_.date);
        put_le32(r.data() + 12, reported_time(id_.time));
        seal(r);
        return r;
    }
    // Has to run before session_clean, so that a flaw in this very request also refuses the
    // update.
    check_disconnect_layout(pkt);
    const bool clean = session_clean();
    connected_ = false;

    uint32_t date = new_date_;
    uint32_t time = new_time_;
    if (faults.disconnect_other_stamps) {
        date ^= 0x00000001;
        // The change sits in the upper half of the time, so it survives the shift in
        // reported_time: 0x14400000 turns into 0x14410000, reported as 0x1441 by a low-half lens.
        time ^= 0x00010000;
    }
    r[1] = (clean && !faults.disconnect_refuses) ? 1 : 0;
    put_le32(r.data() + 8, date);
    put_le32(r.data() + 12, reported_time(time));
    seal(r);
    // The lens takes the new firmware only when it confirms exactly that.
    if (r[1] == 1 && !faults.disconnect_other_stamps) {
        id_.date = new_date_;
        id_.time = new_time_;
        updated_ = true;
    }
    return r;
}

// What the request must hold: the fixed fields over the date-version text,
// as far as they follow from the stamps of the connect request.
void VirtualLens::check_disconnect_layout(const uint8_t *pkt)
{
    check_zero(pkt, 1, 1, "disconnect request");
    if (pkt[4] != 0x06 || pkt[5] != 0x06)
        violation(format("disconnect: bytes 4,5 are %02X %02X, expected 06 06", unsigned(pkt[4]),
                         unsigned(pkt[5])));
    check_zero(pkt, 6, 7, "disconnect request");
    if (get_le32(pkt + 8) != new_date_)
        violation(format("disconnect: date 0x%08X, connect announced 0x%08X", unsigned(get_le32(pkt + 8)),
                         unsigned(new_date_)));
    if (get_le32(pkt + 12) != new_time_)
        violation(format("disconnect: time 0x%08X, connect announced 0x%08X",
                         unsigned(get_le32(pkt + 12)), unsigned(new_time_)));
    if (pkt[16] != uint8_t(new_time_ >> 24))
        violation(format("disconnect: byte 16 is 0x%02X, expected 0x%02X", unsigned(pkt[16]),
                         unsigned(new_time_ >> 24)));
    // The end is exclusive, hence the + 1: a zero at byte 40 still passes, and a miss returns the
    // end pointer itself.
    const uint8_t *end = std::find(pkt + TEXT_TAIL_FROM, pkt + TEXT_TAIL_END_MAX + 1, 0);
    if (end == pkt + TEXT_TAIL_END_MAX + 1)
        violation("disconnect: date-version text longer than 32 characters");
    else
        check_zero(pkt, int(end - pkt), 59, "disconnect request after the text");
}

std::optional<Report> VirtualLens::on_product_info()
{
    Report r = blank_reply(CMD_PRODUCT_INFO);
    if (faults.info_command_byte >= 0)
        r[0] = uint8_t(faults.info_command_byte);
    // Any value but -1 is a date the test wants to see, 0x9A000000 included.
    const uint32_t date = faults.info_date != -1 ? uint32_t(faults.info_date) : id_.date;
    put_le32(r.data() + 8, date);
    put_le32(r.data() + 12, reported_time(id_.time));
    seal(r);
    if (faults.info_bad_checksum)
        spoil_checksum(r);
    return r;
}

std::optional<Report> VirtualLens::on_hwid_info()
{
    Report r = blank_reply(CMD_HWID_INFO);
    put_le16(r.data() + 2, id_.hwid);
    seal(r);
    return r;
}

// A negative short_reply_len means no cut, and one of 64 or more changes nothing; 0 leaves an
// empty reply, which still counts as an answer.
Report VirtualLens::finish_reply(Report r) const
{
    if (faults.short_reply_len >= 0 && size_t(faults.short_reply_len) < r.size())
        r.resize(size_t(faults.short_reply_len));
    return r;
}

void VirtualLens::violation(const std::string &what)
{
    violations_.push_back(what);
}

// Both ends are included. Stops at the first offending byte, so one bad stretch gives one
// violation.
void VirtualLens::check_zero(const uint8_t *pkt, int from, int to, const char *what)
{
    for (int i = from; i <= to; ++i) {
        if (pkt[i] != 0) {
            violation(format("%s: byte %d is 0x%02X, expected 0", what, i, unsigned(pkt[i])));
            return;
        }
    }
}

bool VirtualLens::silenced(uint8_t cmd) const
{
    return faults.silent_all || faults.silent_command == int(cmd);
}

// The whole announced payload arrived, the finish was seen, and nothing
// was wrong since the connect.
bool VirtualLens::session_clean() const
{
    // Comparing with the count at connect rather than with zero lets a lens that saw a bad session
    // accept a later good one.
    return finished_ && blocks_received_ == expected_blocks() && payload_.size() == announced_len_
           && violations_.size() == violations_at_connect_;
}

int VirtualLens::expected_blocks() const
{
    return int((uint64_t(announced_len_) + FM_BLOCK_SIZE - 1) / FM_BLOCK_SIZE);
}

// 0x14400000 becomes 0x1440 with time_in_low_half set. The lens stores the time as announced and
// shifts it only for replies.
uint32_t VirtualLens::reported_time(uint32_t time) const
{
    return id_.time_in_low_half ? time >> 16 : time;
}

} // namespace vlens
