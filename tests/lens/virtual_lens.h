// The lens side of the update protocol, independent of any transport: it
// takes the 64-byte output reports that the host sends and returns the
// reports the lens answers with. The simulated HID layer and the USB gadget
// program both put a transport around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlens {

using Report = std::vector<uint8_t>;

struct Identity {
    uint32_t date = 0x20220315;   // firmware stamp the lens holds
    uint32_t time = 0x09300000;
    bool time_in_low_half = false;  // report hhmm in the lower 16 bits
    uint16_t hwid = 0x4001;
};

// Faults a test can switch on; -1 means off.
struct Faults {
    int silent_command = -1;      // this command code never gets a reply
    int bad_checksum_command = -1;  // this command code's replies carry a wrong checksum
    bool silent_all = false;      // no command gets a reply
    int no_ack_block = -1;        // block k is never acknowledged
    int bad_ack_block = -1;       // block k's acknowledgement has a wrong checksum
    bool disconnect_refuses = false;     // disconnect reply with byte 1 = 0
    bool disconnect_other_stamps = false;  // disconnect reply with other stamps
    bool info_bad_checksum = false;      // product info reply with a wrong checksum
    int info_command_byte = -1;   // product info reply carries this byte 0 instead of 0x05
    int info_date = -1;           // product info reply carries this date stamp instead
    int short_reply_len = -1;     // replies are cut to this many bytes
};

class VirtualLens
{
public:
    explicit VirtualLens(Identity id = {});

    // One output report (the 64 packet bytes, without the report id).
    // Returns the reply the lens sends, if any.
    std::optional<Report> receive(const uint8_t *pkt, size_t len);

    Faults faults;

    uint32_t date() const { return id_.date; }
    uint32_t time() const { return id_.time; }
    const Identity &identity() const { return id_; }
    // Puts other firmware on the lens, as the maker's service tool would.
    void set_firmware(uint32_t date, uint32_t time)
    {
        id_.date = date;
        id_.time = time;
    }

    // What the lens received during the last update.
    const std::vector<uint8_t> &payload() const { return payload_; }
    uint32_t announced_len() const { return announced_len_; }
    uint16_t announced_pkts() const { return announced_pkts_; }
    int data_packets() const { return data_packets_; }
    int blocks_acked() const { return blocks_acked_; }
    int blocks_received() const { return blocks_received_; }
    bool connected() const { return connected_; }
    bool finished() const { return finished_; }
    bool updated() const { return updated_; }
    const std::vector<uint8_t> &commands() const { return commands_; }
    // The record of commands grows with every report: a long run forgets it.
    void clear_commands() { commands_.clear(); commands_.shrink_to_fit(); }
    // Every protocol violation seen (bad checksum, wrong command, sequence,
    // block layout); empty after a clean exchange.
    const std::vector<std::string> &violations() const { return violations_; }

private:
    std::optional<Report> on_connect(const uint8_t *pkt);
    std::optional<Report> on_data(const uint8_t *pkt);
    std::optional<Report> on_finish();
    std::optional<Report> on_disconnect(const uint8_t *pkt);
    std::optional<Report> on_product_info();
    std::optional<Report> on_hwid_info();
    Report finish_reply(Report r) const;
    void violation(const std::string &what);
    std::optional<Report> complete_block(int block);
    void check_zero(const uint8_t *pkt, int from, int to, const char *what);
    void check_disconnect_layout(const uint8_t *pkt);
    bool silenced(uint8_t cmd) const;
    bool session_clean() const;
    int expected_blocks() const;
    uint32_t reported_time(uint32_t time) const;

    Identity id_;
    std::vector<uint8_t> payload_;
    std::vector<uint8_t> block_;
    uint8_t prev_pkt_[64] = {};
    uint32_t announced_len_ = 0;
    uint16_t announced_pkts_ = 0;
    uint32_t new_date_ = 0;
    uint32_t new_time_ = 0;
    int data_packets_ = 0;
    int blocks_acked_ = 0;
    int blocks_received_ = 0;
    size_t violations_at_connect_ = 0;
    bool connected_ = false;
    bool finished_ = false;
    bool updated_ = false;
    std::vector<uint8_t> commands_;
    std::vector<std::string> violations_;
};

} // namespace vlens
