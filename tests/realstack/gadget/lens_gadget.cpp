#include "lens_gadget.h"
#include "report_descriptor.h"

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
    session_ = std::make_unique<LensSession>(config_);
    replies_.clear();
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
                return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "no hidg node for gadget " + name_;
    return -1;
}

void LensGadget::unplug()
{
    replies_.clear();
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
            replies_.push_back(*out.reply);
        flush_replies();
    }
}

void LensGadget::flush_replies()
{
    while (hidg_fd_ >= 0 && !replies_.empty()) {
        // One IN report at a time: f_hid refuses the next (EAGAIN) until the
        // host has polled the previous one off the interrupt endpoint.
        const vlens::Report &r = replies_.front();
        const ssize_t n = ::write(hidg_fd_, r.data(), r.size());
        if (n < 0 && errno == EAGAIN)
            return;
        replies_.pop_front();
    }
}

void LensGadget::run(const volatile bool &stop_flag)
{
    while (!stop_flag) {
        pollfd fds[2] = {{control_.fd(), POLLIN, 0}, {hidg_fd_, POLLIN, 0}};
        if (!replies_.empty())
            fds[1].events |= POLLOUT;
        const int nfds = hidg_fd_ >= 0 ? 2 : 1;
        if (::poll(fds, nfds, LOOP_TICK_MS) <= 0)
            continue;
        if (nfds == 2 && (fds[1].revents & POLLIN))
            read_reports();
        if (nfds == 2 && hidg_fd_ >= 0 && (fds[1].revents & POLLOUT))
            flush_replies();
        if (fds[0].revents & POLLIN)
            control_.serve_one([this](const std::string &line) { return handle_command(line); });
    }
}

std::string LensGadget::reset(const std::string &args)
{
    unplug();
    SessionConfig fresh;  // the lens's default firmware, no faults
    GadgetStrings strings = strings_;
    std::istringstream in(args);
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            return "err setting without value: " + item;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "product")
            strings.product = value;
        else if (key == "serial")
            strings.serial = value;
        else if (std::string bad = apply_setting(fresh, key, value); !bad.empty())
            return "err " + bad;
    }
    config_ = fresh;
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
        return "ok bound=" + std::to_string(gadget_.bound()) + " " + session_->state_line();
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
        return plug() == 0 ? "ok" : "err " + error_;
    }
    return "err unknown command: " + cmd;
}

} // namespace gadget
