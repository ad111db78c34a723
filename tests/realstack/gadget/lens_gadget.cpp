/*
 * Runs the emulated lens in a single-threaded poll loop over the hidg node and the control socket.
 * Reports read from the node go to session_, and its replies pass through outgoing_, where they
 * may be held back, before pump_in() writes them to the host. Control commands inspect the session
 * or pull and restore the cable. plug() starts a fresh session from config_, so counters and
 * received payload do not survive a replug, while the settings do. start() has to succeed before
 * run().
 */
#include "lens_gadget.h"
#include "report_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace gadget {

namespace {
constexpr unsigned LENS_VID = 0x0250;
constexpr unsigned LENS_PID = 0x0251;
constexpr int NODE_WAIT_MS = 5000;
constexpr int LOOP_TICK_MS = 50;

// Splits at the first blank only, so "payload /tmp/a b" gives "payload" and "/tmp/a b"; a line
// without a blank gives empty arguments.
std::pair<std::string, std::string> split_first(const std::string &line)
{
    const size_t sp = line.find(' ');
    if (sp == std::string::npos)
        return {line, {}};
    return {line.substr(0, sp), line.substr(sp + 1)};
}
} // namespace

LensGadget::LensGadget(const std::string &name, const std::string &udc, const GadgetStrings &strings)
    : name_(name), gadget_(name, udc), strings_(strings)
{
}

int LensGadget::start(const std::string &socket_path)
{
    if (gadget_.create(LENS_VID, LENS_PID, strings_) != 0) {
        error_ = gadget_.last_error();
        return -1;
    }
    // The control socket opens after this, so a client that can connect finds the hidg node
    // already open.
    if (plug() != 0)
        return -1;
    if (control_.listen_on(socket_path) != 0) {
        error_ = "cannot listen on " + socket_path + ": " + std::strerror(errno);
        return -1;
    }
    return 0;
}

int LensGadget::plug()
{
    // Session and queue are renewed before binding, so nothing from the previous connection can
    // reach the host in the new one.
    session_ = std::make_unique<LensSession>(config_);
    outgoing_.clear();
    out_blocked_ = false;
    if (gadget_.bind() != 0) {
        error_ = gadget_.last_error();
        return -1;
    }
    // The hidg node appears once the function is bound; devtmpfs makes it.
    for (int waited = 0; waited < NODE_WAIT_MS; waited += 10) {
        const std::string node = gadget_.hidg_path();
        if (!node.empty()) {
            hidg_fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (hidg_fd_ >= 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (hidg_fd_ < 0) {
        error_ = "no hidg node for gadget " + name_;
        return -1;
    }
    return 0;
}

// Replies still queued are lost, as with a real cable. A second call does nothing more: the
// descriptor is already -1 and unbind() returns at once when unbound.
void LensGadget::unplug()
{
    outgoing_.clear();
    out_blocked_ = false;
    if (hidg_fd_ >= 0) {
        ::close(hidg_fd_);
        hidg_fd_ = -1;
    }
    gadget_.unbind();
}

void LensGadget::shut_down()
{
    unplug();
}

void LensGadget::read_reports()
{
    uint8_t buf[LENS_REPORT_LEN];
    // The node is non-blocking, so reading goes on until nothing is left. The descriptor is
    // checked again on each turn.
    while (hidg_fd_ >= 0) {
        const ssize_t n = ::read(hidg_fd_, buf, sizeof buf);
        if (n <= 0)
            return;  // EAGAIN: drained
        LensSession::Outcome out = session_->on_report(buf, size_t(n));
        if (out.unplug) {
            config_.unplug_at = -1;  // plugged in again, the lens stays in
            std::printf("gadget %s: cable pulled at data packet\n", name_.c_str());
            std::fflush(stdout);
            unplug();
            return;
        }
        if (out.reply)
            queue_reply(buf[0], *out.reply);
    }
}

// With reply_delay_ms=300, delay_command=0x5a and delay_count=1, the first reply to 0x5a becomes
// ready 300 ms from now and the count drops to 0, so later ones get no delay of their own. A
// negative count is never decremented and delays each matching reply.
void LensGadget::queue_reply(uint8_t command, const vlens::Report &reply)
{
    Clock::time_point ready = Clock::now();
    const bool matches = transport_.delay_command < 0 || transport_.delay_command == command;
    if (transport_.reply_delay_ms > 0 && matches && transport_.delay_count != 0) {
        ready += std::chrono::milliseconds(transport_.reply_delay_ms);
        if (transport_.delay_count > 0)
            --transport_.delay_count;
    }
    outgoing_.push_back({ready, reply});
    pump_in();
}

// Reports leave in order. f_hid takes one report at a time (dummy_hcd's
// emulated endpoint FIFO holds one more); a refused write waits for POLLOUT.
void LensGadget::pump_in()
{
    // Only the front is examined, so a delayed reply also holds back those queued behind it; this
    // keeps the order.
    while (hidg_fd_ >= 0 && !out_blocked_ && !outgoing_.empty()
           && outgoing_.front().ready <= Clock::now()) {
        const vlens::Report &r = outgoing_.front().report;
        const ssize_t n = ::write(hidg_fd_, r.data(), r.size());
        if (n < 0 && errno == EAGAIN) {
            out_blocked_ = true;
            return;
        }
        if (n < 0 && errno == ESHUTDOWN)
            return;  // the host has not configured the device yet: next tick
        outgoing_.pop_front();
    }
}

int LensGadget::poll_timeout_ms() const
{
    // A report refused before the host configured the device, or one that
    // waits for POLLOUT, is retried on the next tick.
    if (out_blocked_ || outgoing_.empty())
        return LOOP_TICK_MS;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        outgoing_.front().ready - Clock::now());
    // The cast drops fractions, so 1 is added to avoid waking just before the reply is due: 7.4 ms
    // left gives 8. A wait of 120 ms is cut to LOOP_TICK_MS, so that stop_flag is looked at again
    // soon.
    return std::max(0, std::min(int(wait.count()) + 1, LOOP_TICK_MS));
}

void LensGadget::run(const volatile bool &stop_flag)
{
    while (!stop_flag) {
        pollfd fds[2] = {{control_.fd(), POLLIN, 0}, {hidg_fd_, POLLIN, 0}};
        if (out_blocked_)
            fds[1].events |= POLLOUT;
        // While unplugged there is no node, and only the control socket is polled.
        const int nfds = hidg_fd_ >= 0 ? 2 : 1;
        const int ready = ::poll(fds, nfds, poll_timeout_ms());
        if (ready > 0 && nfds == 2 && (fds[1].revents & POLLIN))
            read_reports();
        // Cleared before pump_in(), so the refused report, still at the front of the queue, is
        // retried in this same pass.
        if (ready > 0 && nfds == 2 && (fds[1].revents & POLLOUT))
            out_blocked_ = false;
        pump_in();
        // Commands come last because reset, unplug and replug change hidg_fd_; the next pass
        // builds fds anew from the current descriptor.
        if (ready > 0 && (fds[0].revents & POLLIN))
            control_.serve_one([this](const std::string &line) { return handle_command(line); });
    }
}

std::string LensGadget::state_line() const
{
    return "bound=" + std::to_string(gadget_.bound()) + " replies_queued="
           + std::to_string(outgoing_.size()) + " " + session_->state_line();
}

// Settings are collected in local copies and stored once the whole line has parsed. A bad item
// therefore leaves the old settings in place, but the lens stays unplugged. Faults and delays
// start from their defaults on each reset, whereas strings not named keep their last values.
std::string LensGadget::reset(const std::string &args)
{
    unplug();
    SessionConfig fresh;  // the lens's default firmware, no faults
    TransportConfig transport;
    GadgetStrings strings = strings_;
    std::istringstream in(args);
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            return "err setting without value: " + item;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        long number = 0;
        // A transport key with a non-numeric value matches none of its branches and falls through
        // to apply_setting(), which reports it as "not a number".
        const bool numeric = parse_number(value, number);
        if (key == "manufacturer")
            strings.manufacturer = value;
        else if (key == "product")
            strings.product = value;
        else if (key == "reply_delay_ms" && numeric)
            transport.reply_delay_ms = int(number);
        else if (key == "delay_command" && numeric)
            transport.delay_command = int(number);
        else if (key == "delay_count" && numeric)
            transport.delay_count = int(number);

        else if (key == "serial")
            strings.serial = value;
        else if (std::string bad = apply_setting(fresh, key, value); !bad.empty())
            return "err " + bad;
    }
    config_ = fresh;
    transport_ = transport;
    // The strings must be written while the gadget is unbound, hence before plug(); strings_ takes
    // them over after the kernel has accepted them.
    if (gadget_.set_strings(strings) != 0)
        return "err " + gadget_.last_error();
    strings_ = strings;
    if (plug() != 0)
        return "err " + error_;
    return "ok";
}

std::string LensGadget::handle_command(const std::string &line)
{
    const auto [cmd, args] = split_first(line);
    if (cmd == "reset")
        return reset(args);
    if (cmd == "state")
        return "ok " + state_line();
    if (cmd == "payload")
        return session_->check_payload(args);
    if (cmd == "violations")
        return "ok\n" + session_->violations_text();
    if (cmd == "unplug") {
        unplug();
        return "ok";
    }
    if (cmd == "replug") {
        if (gadget_.bound())
            return "err still plugged in";
        // config_ is reused, so faults set by the last reset apply again; an unplug_at that has
        // already fired was cleared in read_reports().
        return plug() == 0 ? "ok" : "err " + error_;
    }
    return "err unknown command: " + cmd;
}

} // namespace gadget
