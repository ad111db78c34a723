// hidapi's report calls: every write goes to the lens behind the handle,
// every reply comes back through the reads.
#include "bus.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace simhid::detail;

namespace {

constexpr int USE_HANDLE_MODE = std::numeric_limits<int>::min();
// When a lens stops taking reports and its cable goes, the host's next few
// writes still succeed on the real USB stack: the device side's queue holds
// four reports that the lens never reads. Reads fail at once.
constexpr int LINK_BACKLOG_REPORTS = 4;

// A write to a lens that went away after its n-th write, taken by the link
// without reaching the lens.
bool taken_by_link(Bus &b, hid_device *dev)
{
    if (!known_handle(b, dev) || dev->orphaned)
        return false;
    Device *d = find_device(b, dev->device);
    if (d == nullptr || d->plugged || d->link_backlog <= 0)
        return false;
    --d->link_backlog;
    return true;
}

int device_of(Bus &b, hid_device *dev)
{
    return known_handle(b, dev) && !dev->orphaned ? dev->device : -1;
}

// timeout_ms: 0 returns at once, a negative value waits for a reply,
// USE_HANDLE_MODE follows hid_set_nonblocking.
int read_report(hid_device *dev, unsigned char *data, size_t length, int timeout_ms, const char *fn)
{
    Bus &b = bus();
    std::unique_lock<std::mutex> lock(b.mutex);
    if (script_hook(b, fn)) {
        std::vector<uint8_t> got;
        const int n = scripted_read(b, dev, data, length, got);
        log_call(b, fn, device_of(b, dev), n, std::move(got));
        return n;
    }
    if (timeout_ms == USE_HANDLE_MODE)
        timeout_ms = known_handle(b, dev) && dev->nonblocking ? 0 : -1;
    const double start = now_ms(b);
    for (;;) {
        // Looked up again after every wait: the handle may have been closed
        // or its device unplugged meanwhile.
        hid_device *h = live_handle(b, dev);
        if (h == nullptr || data == nullptr) {
            b.last_error = L"No such device";
            log_call(b, fn, device_of(b, dev), -1);
            return -1;
        }
        Device *d = find_device(b, h->device);
        deliver(b, *d);
        if (!h->input.empty()) {
            const vlens::Report r = std::move(h->input.front());
            h->input.pop_front();
            if (d->failing_read > 0 && --d->failing_read == 0) {
                d->failing_read = -1;
                b.last_error = L"Input/output error";
                log_call(b, fn, h->device, -1);
                return -1;
            }
            const size_t n = std::min(length, r.size());
            std::memcpy(data, r.data(), n);
            log_call(b, fn, h->device, int(n), std::vector<uint8_t>(r.begin(), r.begin() + long(n)));
            return int(n);
        }
        const double now = now_ms(b);
        if (timeout_ms == 0 || (timeout_ms > 0 && now >= start + timeout_ms)) {
            log_call(b, fn, h->device, 0);
            return 0;
        }
        double wake = timeout_ms > 0 ? start + timeout_ms : std::numeric_limits<double>::infinity();
        if (!d->pending.empty())
            wake = std::min(wake, d->pending.front().ready_ms);
        if (wake == std::numeric_limits<double>::infinity())
            b.changed.wait(lock);
        else
            b.changed.wait_until(lock, b.t0 + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double, std::milli>(wake)));
    }
}

int no_such_report(hid_device *dev, const unsigned char *data, size_t length, const char *fn)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.last_error = L"The lens has no such report";
    std::vector<uint8_t> bytes;
    if (data != nullptr)
        bytes.assign(data, data + length);
    log_call(b, fn, device_of(b, dev), -1, std::move(bytes));
    return -1;
}

} // namespace

extern "C" {

// data[0] is the report id. The lens has unnumbered reports, so a 0 there is
// not sent and the rest is the packet; any other first byte goes out with
// the report, as hidraw does.
int hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    std::vector<uint8_t> bytes;
    if (data != nullptr)
        bytes.assign(data, data + length);
    if (script_hook(b, "hid_write")) {
        const int result = scripted_write(b, dev, data, length);
        log_call(b, "hid_write", device_of(b, dev), result, std::move(bytes));
        return result;
    }
    hid_device *h = live_handle(b, dev);
    if (h == nullptr && data != nullptr && length != 0 && taken_by_link(b, dev)) {
        log_call(b, "hid_write", dev->device, int(length), std::move(bytes));
        return int(length);
    }
    if (h == nullptr || data == nullptr || length == 0) {
        b.last_error = L"No such device";
        log_call(b, "hid_write", device_of(b, dev), -1, std::move(bytes));
        return -1;
    }
    Device *d = find_device(b, h->device);
    if (d->failing_write > 0 && --d->failing_write == 0) {
        d->failing_write = -1;
        b.last_error = L"Input/output error";
        log_call(b, "hid_write", d->id, -1, std::move(bytes));
        return -1;
    }
    deliver(b, *d);
    const size_t skip = data[0] == 0 ? 1 : 0;
    auto reply = d->lens->receive(data + skip, length - skip);
    if (reply)
        d->pending.push_back({now_ms(b) + d->config.reply_delay_ms, std::move(*reply)});
    const int result = int(length);
    log_call(b, "hid_write", d->id, result, std::move(bytes));
    if (d->writes_left > 0 && --d->writes_left == 0) {
        unplug_locked(b, *d);
        d->link_backlog = LINK_BACKLOG_REPORTS;
    }
    b.changed.notify_all();
    return result;
}

int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    return read_report(dev, data, length, milliseconds < 0 ? -1 : milliseconds, "hid_read_timeout");
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    return read_report(dev, data, length, USE_HANDLE_MODE, "hid_read");
}

int hid_set_nonblocking(hid_device *dev, int nonblock)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    script_hook(b, "hid_set_nonblocking");
    int result = -1;
    if (known_handle(b, dev)) {
        dev->nonblocking = nonblock != 0;
        result = 0;
    }
    log_call(b, "hid_set_nonblocking", device_of(b, dev), result, {uint8_t(nonblock != 0)});
    return result;
}

int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length)
{
    return no_such_report(dev, data, length, "hid_send_feature_report");
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length)
{
    return no_such_report(dev, data, length, "hid_get_feature_report");
}

int hid_get_input_report(hid_device *dev, unsigned char *data, size_t length)
{
    return no_such_report(dev, data, length, "hid_get_input_report");
}

} // extern "C"
