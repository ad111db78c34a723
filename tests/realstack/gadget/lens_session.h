// One plugged-in life of the emulated lens: the shared lens logic behind a
// USB cable that the test can pull at a chosen data packet. A new session
// starts at every (re)plug, as a real lens powers up afresh.
#pragma once

#include "virtual_lens.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gadget {

struct SessionConfig {
    vlens::Identity identity;
    vlens::Faults faults;
    int unplug_at = -1;  // sequence number of the data packet that pulls the cable
};

// A decimal, 0x hexadecimal or 0 octal integer filling the whole text.
bool parse_number(const std::string &text, long &out);
// Applies "key=value" settings (faults, stamps, unplug_at) to a config.
// Returns an empty string or the text of the first bad setting.
std::string apply_setting(SessionConfig &config, const std::string &key, const std::string &value);

class LensSession
{
public:
    explicit LensSession(const SessionConfig &config);

    struct Outcome {
        std::optional<vlens::Report> reply;
        bool unplug = false;  // the cable goes now, before the lens sees this packet
    };
    Outcome on_report(const uint8_t *data, size_t len);

    // One line with everything the lens saw, as key=value pairs.
    std::string state_line() const;
    // Compares the reassembled payload with a package file's payload.
    std::string check_payload(const std::string &package_path) const;
    std::string violations_text() const;

    int reports() const { return reports_; }

private:
    vlens::VirtualLens lens_;
    int unplug_at_;
    int reports_ = 0;
    int replies_ = 0;
    int unplugged_at_ = -1;
};

} // namespace gadget
