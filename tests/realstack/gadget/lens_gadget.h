// The emulated USB lens: a configfs gadget whose /dev/hidgN reports are fed
// to the shared lens logic, with replies written back, and a control socket
// through which the test plugs, unplugs and inspects it.
//
// Control commands (one line each; the reply starts with "ok" or "err"):
//   reset [key=value ...]  unplug, start a fresh lens with these settings, plug in.
//                          Keys: manufacturer, product, serial (no blanks);
//                          date, time, time_in_low_half, hwid; the lens faults
//                          (no_ack_block, bad_ack_block, silent_command, ...);
//                          unplug_at (data packet sequence number that pulls
//                          the cable); reply_delay_ms, delay_command, delay_count.
//   state                  what the lens saw, as key=value pairs
//   payload PACKAGE        the received payload against the package's, byte for byte
//   violations             the protocol violations the lens noted, one a line
//   unplug / replug        pull the cable / plug it in again (a lens starting afresh)
#pragma once

#include "configfs_gadget.h"
#include "control_server.h"
#include "lens_session.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace gadget {

// How the lens's replies travel, apart from what the lens logic answers.
struct TransportConfig {
    int reply_delay_ms = 0;   // replies to delay_command (any when -1) leave this late
    int delay_command = -1;
    int delay_count = -1;     // how many replies are delayed; -1: all
};

class LensGadget
{
public:
    LensGadget(const std::string &name, const std::string &udc, const GadgetStrings &strings);

    // Builds the gadget, plugs it in and opens the control socket.
    int start(const std::string &socket_path);
    // Serves reports and control commands until stop_flag becomes true.
    void run(const volatile bool &stop_flag);
    void shut_down();
    const std::string &last_error() const { return error_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Outgoing {
        Clock::time_point ready;
        vlens::Report report;
    };

    std::string handle_command(const std::string &line);
    std::string reset(const std::string &args);
    std::string state_line() const;
    int plug();    // bind, open the hidg node, new lens session
    void unplug(); // close the node, unbind
    void read_reports();
    void queue_reply(uint8_t command, const vlens::Report &reply);
    void pump_in();
    int poll_timeout_ms() const;

    std::string name_;
    ConfigfsGadget gadget_;
    GadgetStrings strings_;
    ControlServer control_;
    SessionConfig config_;
    TransportConfig transport_;
    std::unique_ptr<LensSession> session_;
    std::deque<Outgoing> outgoing_;
    bool out_blocked_ = false;  // f_hid refused a report: wait for POLLOUT
    int hidg_fd_ = -1;
    std::string error_;
};

} // namespace gadget
