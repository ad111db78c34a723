// A lens that does whatever the fuzz input says, on the simulated HID
// layer: its enumeration records, which opens and writes fail, what every
// read returns, and the call at which it goes. It watches the engine too:
// every wait must end within its command's attempt count, and every
// close-reset must leave no handle open and the image area cleared.
#pragma once

#include "fuzz_input.h"
#include "simhid.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class UsbHid;

[[noreturn]] void fuzz_fail(const char *what);
inline void fuzz_check(bool ok, const char *what)
{
    if (!ok)
        fuzz_fail(what);
}

// True when the whole image area and its transfer fields are zero.
bool image_area_cleared(const UsbHid &engine, uint32_t prefix = 0);

class HostileLens : public simhid::Script
{
public:
    // Reads the records and the faults planned by call count from `in`;
    // the rest of `in` answers the calls as they come.
    HostileLens(FuzzInput &in, const UsbHid &engine);

    bool unplug_at(const char *fn, int open_handles) override;
    std::vector<simhid::ScriptRecord> records() override;
    bool open_fails() override;
    bool write_fails(const uint8_t *data, size_t len) override;
    int read(std::vector<uint8_t> &bytes) override;

    // The checks owed to a close-reset whose next call has not come yet.
    // Run after every engine operation.
    void settle();
    // Only a load writes to the image area, and only its first `len`
    // bytes: after every close-reset that part and the transfer fields
    // are checked (the whole 2 MiB each time would cost more than the rest
    // of an input).
    void loaded(uint32_t len) { image_len_ = len > image_len_ ? len : image_len_; }
    // send_and_read_packet waits the same for any packet it sends.
    void set_any_packet(bool on) { any_packet_ = on; }
    const std::vector<simhid::ScriptRecord> &listed() const { return records_; }

private:
    int wait_limit() const;
    std::vector<uint8_t> fitting_reply();
    void check_cleared();

    FuzzInput &in_;
    const UsbHid &engine_;
    std::vector<simhid::ScriptRecord> records_;
    uint32_t unplug_call_ = 0;
    std::array<uint32_t, 2> failing_writes_{};
    uint32_t calls_ = 0;
    uint32_t writes_ = 0;
    int last_cmd_ = -1;               // command byte of the last write; -1 none since open
    std::array<uint8_t, 64> last_pkt_{};
    int reads_since_write_ = 0;
    bool any_packet_ = false;
    bool after_close_ = false;        // the last call was hid_close
    bool reset_pending_ = false;      // a close-reset's hid_init ran; clear expected next
    uint32_t image_len_ = 0;
};
