/*
 * Helpers behind the simulated hidapi calls, working on one shared Bus. They take no lock, so the
 * caller holds Bus::mutex around them. A reply waits in its device's pending queue until deliver
 * copies it to the handles open on that device, where reads find it. An unplug empties these
 * queues and marks the handles dead.
 */
#include "bus.h"

namespace simhid::detail {

Bus &bus()
{
    static Bus *b = new Bus;
    return *b;
}

double now_ms(const Bus &b)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - b.t0).count();
}

Device *find_device(Bus &b, int id)
{
    // Ids count from 1, so id 1 is devices[0]; SCRIPTED_DEVICE, 0, gives null.
    if (id < 1 || size_t(id) > b.devices.size())
        return nullptr;
    return b.devices[size_t(id - 1)].get();
}

bool known_handle(Bus &b, hid_device *dev)
{
    return dev != nullptr && b.handles.count(dev) != 0;
}

hid_device *live_handle(Bus &b, hid_device *dev)
{
    // The set lookup comes first, so a pointer already closed is not dereferenced.
    if (!known_handle(b, dev) || dev->dead)
        return nullptr;
    return dev;
}

void log_call(Bus &b, const char *fn, int device, int result, std::vector<uint8_t> data, std::string arg)
{
    Call c;
    c.fn = fn;
    c.device = device;
    c.data = std::move(data);
    c.result = result;
    c.t_ms = now_ms(b);
    c.arg = std::move(arg);
    b.log.push_back(std::move(c));
}

void deliver(Bus &b, Device &d)
{
    const double now = now_ms(b);
    while (!d.pending.empty() && d.pending.front().ready_ms <= now) {
        for (hid_device *h : b.handles) {
            if (h->device == d.id && !h->dead && !h->orphaned)
                h->input.push_back(d.pending.front().report);
        }
        // Dropped even when no handle was open to take it.
        d.pending.pop_front();
    }
}

void unplug_locked(Bus &b, Device &d)
{
    d.plugged = false;
    d.writes_left = -1;
    // Cleared here, so hid_write sets its backlog after this call.
    d.link_backlog = 0;
    d.pending.clear();
    for (hid_device *h : b.handles) {
        if (h->device == d.id && !h->orphaned) {
            h->dead = true;
            h->input.clear();
        }
    }
    // Wakes blocked reads, which then see the dead handle and fail.
    b.changed.notify_all();
}

// hidapi initialises itself on first use; a failing hid_init fails that too.
bool ensure_initialised(Bus &b)
{
    if (b.initialised)
        return true;
    if (b.init_fails) {
        b.last_error = L"hid_init failed";
        return false;
    }
    b.initialised = true;
    return true;
}

int count_open(const Bus &b)
{
    int n = 0;
    for (hid_device *h : b.handles)
        n += h->orphaned ? 0 : 1;
    return n;
}

std::string narrow(const wchar_t *text)
{
    std::string s;
    for (; text != nullptr && *text != 0; ++text)
        s.push_back(*text < 0x80 ? char(*text) : '?');
    return s;
}

} // namespace simhid::detail
