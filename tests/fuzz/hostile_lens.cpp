#include "hostile_lens.h"

#include "packet.h"
#include "usbhid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_RECORDS = 70;
constexpr int LONG_TEXT_MAX = 8192;

// Attempt counts of the engine's waits, by the command that was written.
constexpr int CONNECT_READS = 100;
constexpr int INFO_READS = 3;
constexpr int HWID_READS = 1;
constexpr int DISCONNECT_READS = 100;
constexpr int SEND_READS = 50;
constexpr int ACK_READS = 500;
// Before its first request on a handle, identification reads away the
// reports already waiting, at most this many.
constexpr int WAITING_READS = 16;

// Manufacturer strings around the lens test: its spellings that pass and
// near misses that must not (case mapping, trailing words, look-alike
// letters, the German sharp s whose upper case is two letters).
const wchar_t *const MAKERS[] = {
    L"VORDANE", L"vordane", L"VorDane", L"VORDANE ", L" VORDANE", L"VORDANE Inc.", L"VORDAN",
    L"\xFF36\xFF2F\xFF32\xFF24\xFF21\xFF2E\xFF25", L"VORDAN\x0395", L"vordan\x00E9", L"VORDANE\x00DF",
    L"\x0131VORDANE", L"OTHER MAKER",
};
const wchar_t *const PRODUCTS[] = {L"Halvex-40R", L"Halvex-40s", L"HALVEX-40R", L"Halvex-40", L""};
// Serial texts around the hardware-id threshold 0x1070000 and what
// toLong(16) refuses.
const wchar_t *const SERIALS[] = {
    L"0001", L"1070000", L"106FFFF", L"FFFFFFFF", L"7FFFFFFFFFFFFFFF", L"FFFFFFFFFFFFFFFF",
    L"10000000000000000", L"-1", L"0x1070000", L" 1070000", L"1070000g", L"\x0661\x0660\x0667",
};

template <size_t N>
const wchar_t *pick(const wchar_t *const (&list)[N], uint8_t i)
{
    return list[i % N];
}

// Wide text of any code units: surrogates, values past U+10FFFF, negative.
std::wstring raw_wide(FuzzInput &in)
{
    std::wstring s;
    const int n = in.u8() % 48;
    for (int i = 0; i < n; ++i) {
        const wchar_t c = wchar_t(in.u32());
        s.push_back(c == 0 ? wchar_t(0xD800) : c);
    }
    return s;
}

// Byte text such as a path, NULs left out (they would end the C string):
// invalid UTF-8, control bytes, anything.
std::string raw_bytes(FuzzInput &in, size_t n)
{
    std::string s;
    for (uint8_t b : in.bytes(n))
        s.push_back(b == 0 ? char(0xC0) : char(b));
    return s;
}

std::optional<std::wstring> wide_text(FuzzInput &in, const wchar_t *usual, const wchar_t *alternative)
{
    switch (in.u8() % 6) {
    case 0: return std::wstring(usual);
    case 1: return std::nullopt;
    case 2: return std::wstring();
    case 3: return std::wstring(alternative);
    case 4: {
        std::wstring s;
        const size_t n = 1 + in.u16() % LONG_TEXT_MAX;
        while (s.size() < n)
            s += usual;
        return s;
    }
    default: return raw_wide(in);
    }
}

std::optional<std::string> path_text(FuzzInput &in, int index, const std::vector<simhid::ScriptRecord> &before)
{
    switch (in.u8() % 6) {
    case 0: return "/dev/hidraw" + std::to_string(index);
    case 1: return std::nullopt;
    case 2: return std::string();
    case 3: {   // several KiB, as no back-end in use makes them
        std::string s = "/sys/devices/pci0000:00/";
        s += std::string(1 + in.u16() % LONG_TEXT_MAX, char('a' + index % 26));
        return s;
    }
    case 4: return raw_bytes(in, in.u8());
    default:    // the same path as an earlier record
        return before.empty() ? std::optional<std::string>("/dev/hidraw0") : before[in.u8() % before.size()].path;
    }
}

// Mostly a few records, sometimes up to 70: every lens that the pass
// opens costs a close-reset, which clears the 2 MiB image area.
int record_count(FuzzInput &in)
{
    const uint8_t b = in.u8();
    return b < 0xC0 ? b % 4 : b % (MAX_RECORDS + 1);
}

std::vector<simhid::ScriptRecord> read_records(FuzzInput &in)
{
    std::vector<simhid::ScriptRecord> recs;
    const int n = record_count(in);
    for (int i = 0; i < n; ++i) {
        simhid::ScriptRecord r;
        r.path = path_text(in, i, recs);
        r.manufacturer = wide_text(in, L"VORDANE", pick(MAKERS, in.u8()));
        r.product = wide_text(in, L"Halvex-40R", pick(PRODUCTS, in.u8()));
        r.serial = wide_text(in, L"0001", pick(SERIALS, in.u8()));
        recs.push_back(std::move(r));
    }
    return recs;
}

} // namespace

void fuzz_fail(const char *what)
{
    std::fprintf(stderr, "fuzz_lens: %s\n", what);
    std::abort();
}

bool image_area_cleared(const UsbHid &e, uint32_t prefix)
{
    static const uint8_t *const zeros = static_cast<const uint8_t *>(std::calloc(FM_BUF_SIZE, 1));
    const uint32_t n = prefix == 0 || prefix > FM_BUF_SIZE ? FM_BUF_SIZE : prefix;
    return std::memcmp(e.fm_buf, zeros, n) == 0 && e.fm_len == 0 && e.fm_pkt_num == 0 && e.fm_block_size == 0
           && e.fm_block_num == 0 && e.fm_block_pkts == 0;
}

HostileLens::HostileLens(FuzzInput &in, const UsbHid &engine)
    : in_(in), engine_(engine)
{
    records_ = read_records(in_);
    unplug_call_ = in_.u16();
    failing_writes_ = {in_.u16(), in_.u16()};
}

bool HostileLens::unplug_at(const char *fn, int open_handles)
{
    const bool init = std::strcmp(fn, "hid_init") == 0;
    if (reset_pending_) {
        check_cleared();
        reset_pending_ = false;
    }
    if (init && after_close_) {
        // A close-reset: hid_close, then hid_init.
        fuzz_check(open_handles == 0, "a handle is still open after a close-reset");
        reset_pending_ = true;
    }
    after_close_ = std::strcmp(fn, "hid_close") == 0;
    ++calls_;
    return unplug_call_ != 0 && calls_ == unplug_call_;
}

std::vector<simhid::ScriptRecord> HostileLens::records()
{
    return records_;
}

bool HostileLens::open_fails()
{
    const bool fails = in_.u8() >= 0xF0;
    if (!fails) {
        last_cmd_ = -1;
        reads_since_write_ = 0;
    }
    return fails;
}

bool HostileLens::write_fails(const uint8_t *data, size_t len)
{
    fuzz_check(len == size_t(HID_REPORT_LEN) && data[0] == 0, "a report is not 65 bytes behind report id 0");
    std::memcpy(last_pkt_.data(), data + 1, last_pkt_.size());
    last_cmd_ = data[1];
    reads_since_write_ = 0;
    ++writes_;
    return writes_ == failing_writes_[0] || writes_ == failing_writes_[1];
}

int HostileLens::wait_limit() const
{
    if (last_cmd_ < 0)
        return WAITING_READS;
    if (any_packet_)
        return SEND_READS;
    switch (uint8_t(last_cmd_)) {
    case CMD_CONNECT: return CONNECT_READS;
    case CMD_PRODUCT_INFO: return INFO_READS;
    case CMD_HWID_INFO: return HWID_READS;
    case CMD_DISCONNECT: return DISCONNECT_READS;
    case CMD_FINISH: return SEND_READS;
    case CMD_DATA: return ACK_READS;
    default: return 0;
    }
}

// What a sound lens would answer to the last packet.
std::vector<uint8_t> HostileLens::fitting_reply()
{
    std::vector<uint8_t> r(HID_PKT_LEN, 0);
    r[0] = last_pkt_[0];
    switch (last_pkt_[0]) {
    case CMD_PRODUCT_INFO: {
        const uint32_t date = in_.u32();
        const uint32_t time = in_.u32();
        put_le32(r.data() + 8, date != 0 ? date : 0x20220315u);
        put_le32(r.data() + 12, time != 0 ? time : 0x09300000u);
        break;
    }
    case CMD_HWID_INFO:
        put_le16(r.data() + 2, 0x4001);
        break;
    case CMD_DISCONNECT:   // the request carries the stamps the lens confirms
        std::memcpy(r.data(), last_pkt_.data(), HID_PKT_LEN);
        r[1] = 1;
        break;
    case CMD_DATA:
        r[1] = DATA_MARKER;
        std::memcpy(r.data() + 2, last_pkt_.data() + 2, 2);
        break;
    default:
        break;
    }
    update_packet_check(r.data(), HID_PKT_LEN);
    return r;
}

int HostileLens::read(std::vector<uint8_t> &bytes)
{
    ++reads_since_write_;
    fuzz_check(reads_since_write_ <= wait_limit(), "a wait went past its command's attempt count");
    switch (in_.u8() % 8) {
    case 0:
        return 0;   // nothing yet
    case 1:
        return -1;
    case 2:
        bytes = in_.bytes(in_.u8() % 81);
        return 0;
    case 5:         // one byte damaged
        bytes = fitting_reply();
        bytes[in_.u8() % HID_PKT_LEN] ^= uint8_t(in_.u8() | 1);
        return 0;
    case 6:         // cut short
        bytes = fitting_reply();
        bytes.resize(in_.u8() % HID_PKT_LEN);
        return 0;
    case 7: {       // longer than a report
        bytes = fitting_reply();
        const std::vector<uint8_t> more = in_.bytes(1 + in_.u8() % 16);
        bytes.insert(bytes.end(), more.begin(), more.end());
        return 0;
    }
    default:
        bytes = fitting_reply();
        return 0;
    }
}

void HostileLens::check_cleared()
{
    fuzz_check(engine_.hidHandle == nullptr, "a close-reset left the handle");
    fuzz_check(image_area_cleared(engine_, image_len_ + 1), "a close-reset left the image area");
}

void HostileLens::settle()
{
    if (reset_pending_) {
        check_cleared();
        reset_pending_ = false;
    }
}

