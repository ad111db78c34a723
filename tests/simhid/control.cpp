// The test-side control of the virtual bus.
#include "bus.h"

namespace simhid {

using namespace detail;

// Empties the bus and starts ids from 1 again. The marks on old handles matter because of that:
// without them a handle opened on the former device 1 would reach the next device plugged as 1.
// The script pointer is kept.
void reset()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Handles still held by an engine stay valid objects until it closes
    // them, but they lead nowhere any more.
    for (hid_device *h : b.handles) {
        h->dead = true;
        h->orphaned = true;
        h->input.clear();
    }
    b.devices.clear();
    b.log.clear();
    b.initialised = false;
    b.init_fails = false;
    b.last_error = L"Success";
    b.script_unplugged = false;
    b.t0 = Clock::now();
    // A read still blocked wakes, finds its handle dead and returns -1.
    b.changed.notify_all();
}

// The third plug after a reset returns 3 and, with no configured path, is reached as "sim:3".
int plug(const DeviceConfig &config)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    auto d = std::make_unique<Device>();
    d->id = int(b.devices.size()) + 1;
    d->config = config;
    d->path = config.path.empty() ? "sim:" + std::to_string(d->id) : config.path;
    d->lens = std::make_unique<vlens::VirtualLens>(config.lens);
    b.devices.push_back(std::move(d));
    // d is empty after the move; the new size equals its id.
    return int(b.devices.size());
}

int replace_at_open(int id, int nth, const DeviceConfig &replacement)
{
    const int other = plug(replacement);
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    Device *d = find_device(b, id);
    Device *r = find_device(b, other);
    r->plugged = false;
    if (d != nullptr) {
        r->path = d->path;
        d->opens_to_replacement = nth;
        d->replacement = other;
    }
    return other;
}

void unplug(int id)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (Device *d = find_device(b, id))
        unplug_locked(b, *d);
}

// Brings back the same lens object with its state. Handles open at the unplug stay dead, so the
// caller has to open the device again.
void replug(int id)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (Device *d = find_device(b, id))
        d->plugged = true;
}

// The lock ends on return and reset() destroys the lens, so the pointer must not be kept across a
// reset.
vlens::VirtualLens *lens(int id)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    Device *d = find_device(b, id);
    return d != nullptr && d->plugged ? d->lens.get() : nullptr;
}

vlens::VirtualLens *lens_any(int id)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    Device *d = find_device(b, id);
    return d != nullptr ? d->lens.get() : nullptr;
}

// Runs fn under the bus mutex, which holds off reads and writes. fn must not call back into the
// bus functions: the mutex is not recursive. An unplugged lens is reached too.
bool with_lens(int id, const std::function<void(vlens::VirtualLens &)> &fn)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    Device *d = find_device(b, id);
    if (d == nullptr)
        return false;
    fn(*d->lens);
    return true;
}

void set_init_fails(bool fails)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.init_fails = fails;
}

void set_open_fails(int id, bool fails, const std::wstring &reason)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (Device *d = find_device(b, id)) {
        d->open_fails = fails;
        d->open_reason = reason;
    }
}

// With n = 3 the third write still reaches the lens and succeeds, then the device is unplugged.
void unplug_after_writes(int id, int n)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (Device *d = find_device(b, id))
        d->writes_left = n > 0 ? n : -1;
}

// With n = 2 the next write passes, the second returns -1 without reaching the lens, and later
// ones pass again.
void fail_write_at(int id, int n)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (Device *d = find_device(b, id))
        d->failing_write = n > 0 ? n : -1;
}

// Counts reports, not calls: a read that times out does not count. The report whose read fails is
// lost.
void fail_read_at(int id, int n)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (Device *d = find_device(b, id))
        d->failing_read = n > 0 ? n : -1;
}

std::vector<Call> calls()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.log;
}

std::vector<Call> calls_of(const std::string &fn)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    std::vector<Call> out;
    for (const Call &c : b.log) {
        if (c.fn == fn)
            out.push_back(c);
    }
    return out;
}

void clear_calls()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.log.clear();
}

int open_handles()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return count_open(b);
}

bool initialised()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.initialised;
}

} // namespace simhid
