/*
 * Wraps the transport-independent lens for one plugged-in period and reports on it as text.
 * apply_setting() fills a SessionConfig from key and value strings, and the LensSession
 * constructor copies identity, faults and unplug point from it. on_report() then hands each report
 * to the lens, unless it is the data packet at which the cable is to be pulled. The remaining
 * methods read the lens's records without changing them, so they can be called at any point in an
 * exchange.
 */
#include "lens_session.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace gadget {

namespace {
constexpr uint8_t DATA_CMD = 0x5A;
constexpr size_t PACKAGE_HEADER_LEN = 76;

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Command bytes in arrival order, runs shortened: "05,55,5a*2109,04,02".
std::string command_list(const std::vector<uint8_t> &cmds)
{
    std::string out;
    // i marks the start of a run and j the first byte after it: 05 5a 5a 5a 04 gives "05,5a*3,04".
    for (size_t i = 0; i < cmds.size();) {
        size_t j = i;
        while (j < cmds.size() && cmds[j] == cmds[i])
            ++j;
        // Two hex digits, the star, up to 20 digits of a 64-bit count and the terminator make
        // exactly 24.
        char buf[24];
        if (j - i > 1)
            std::snprintf(buf, sizeof buf, "%02x*%zu", cmds[i], j - i);
        else
            std::snprintf(buf, sizeof buf, "%02x", cmds[i]);
        if (!out.empty())
            out += ',';
        out += buf;
        i = j;
    }
    return out.empty() ? "-" : out;
}
} // namespace

// Base 0 takes the prefix into account: "0x4001" is 16385 and "010" is 8. The whole text must be
// used up, so "12ms" is refused, though out has been written by then.
bool parse_number(const std::string &text, long &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    out = std::strtol(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0';
}

// Returns an empty string on success, otherwise the error text. The value is checked before the
// key, so an unknown key with a textual value is reported as "not a number".
std::string apply_setting(SessionConfig &c, const std::string &key, const std::string &value)
{
    long v = 0;
    if (!parse_number(value, v))
        return "not a number: " + key + "=" + value;
    vlens::Faults &f = c.faults;
    // The tables map a key to a member of Faults, so a further fault of either type needs just one
    // more entry.
    static const std::map<std::string, int vlens::Faults::*> int_faults = {
        {"silent_command", &vlens::Faults::silent_command},
        {"no_ack_block", &vlens::Faults::no_ack_block},
        {"bad_ack_block", &vlens::Faults::bad_ack_block},
        {"info_command_byte", &vlens::Faults::info_command_byte},
        {"info_date", &vlens::Faults::info_date},
        {"short_reply_len", &vlens::Faults::short_reply_len},
    };
    static const std::map<std::string, bool vlens::Faults::*> bool_faults = {
        {"silent_all", &vlens::Faults::silent_all},
        {"disconnect_refuses", &vlens::Faults::disconnect_refuses},
        {"disconnect_other_stamps", &vlens::Faults::disconnect_other_stamps},
        {"info_bad_checksum", &vlens::Faults::info_bad_checksum},
    };
    if (auto it = int_faults.find(key); it != int_faults.end())
        f.*(it->second) = int(v);
    else if (auto jt = bool_faults.find(key); jt != bool_faults.end())
        f.*(jt->second) = v != 0;
    else if (key == "date")
        c.identity.date = uint32_t(v);
    else if (key == "time")
        c.identity.time = uint32_t(v);
    else if (key == "time_in_low_half")
        c.identity.time_in_low_half = v != 0;
    else if (key == "hwid")
        c.identity.hwid = uint16_t(v);
    else if (key == "unplug_at")
        c.unplug_at = int(v);
    else
        return "unknown setting: " + key;
    return {};
}

LensSession::LensSession(const SessionConfig &config)
    : lens_(config.identity), unplug_at_(config.unplug_at)
{
    lens_.faults = config.faults;
}

LensSession::Outcome LensSession::on_report(const uint8_t *data, size_t len)
{
    ++reports_;
    Outcome out;
    // Four bytes are needed because the sequence number is read from bytes 2 and 3, low byte
    // first: 0x2c 0x01 is packet 300.
    if (unplug_at_ >= 0 && len >= 4 && data[0] == DATA_CMD) {
        const int seq = data[2] | (data[3] << 8);
        if (seq == unplug_at_) {
            unplugged_at_ = seq;
            // Disarmed so that it fires once. The lens never sees this packet: it counts in
            // reports_ but not in the lens's data_packets(), and no reply is made.
            unplug_at_ = -1;
            out.unplug = true;
            return out;
        }
    }
    out.reply = lens_.receive(data, len);
    // Counts replies the lens produced, whether or not they have reached the host yet; those still
    // waiting show up as replies_queued in the gadget's state line.
    if (out.reply)
        ++replies_;
    return out;
}

std::string LensSession::state_line() const
{
    std::ostringstream s;
    s << "reports=" << reports_ << " replies=" << replies_
      << " commands=" << command_list(lens_.commands())
      << " data_packets=" << lens_.data_packets() << " blocks_acked=" << lens_.blocks_acked()
      << " connected=" << lens_.connected() << " finished=" << lens_.finished()
      << " updated=" << lens_.updated() << " date=" << hex32(lens_.date())
      << " time=" << hex32(lens_.time()) << " announced_len=" << lens_.announced_len()
      << " announced_pkts=" << lens_.announced_pkts() << " payload_len=" << lens_.payload().size()
      << " violations=" << lens_.violations().size() << " unplugged_at=" << unplugged_at_;
    return s.str();
}

std::string LensSession::check_payload(const std::string &package_path) const
{
    std::ifstream in(package_path, std::ios::binary);
    if (!in)
        return "err cannot read " + package_path;
    const std::vector<uint8_t> pkg((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (pkg.size() < PACKAGE_HEADER_LEN)
        return "err package shorter than its header";
    // The header is not part of what the lens should have received, so comparison starts behind
    // it. A package of exactly 76 bytes gives an empty expected payload.
    const std::vector<uint8_t> want(pkg.begin() + PACKAGE_HEADER_LEN, pkg.end());
    const std::vector<uint8_t> &got = lens_.payload();
    // Equal lengths are established first, which lets the loop index both vectors with i. Byte
    // positions in the error text count from the start of the payload, not of the package.
    if (got.size() != want.size())
        return "err payload length " + std::to_string(got.size()) + ", package has "
               + std::to_string(want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i])
            return "err payload differs at byte " + std::to_string(i);
    }
    return "ok " + std::to_string(want.size()) + " bytes";
}

// Each entry ends in a newline; with no violations the result is empty and the command's reply is
// just "ok".
std::string LensSession::violations_text() const
{
    std::string out;
    for (const std::string &v : lens_.violations())
        out += v + "\n";
    return out;
}

} // namespace gadget
