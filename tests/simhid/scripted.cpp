// The scripted device: a hostile stand-in whose every answer comes from a
// simhid::Script, for fuzzing the engine against what no real lens sends.
#include "bus.h"

#include <algorithm>
#include <cstring>

namespace simhid {

void set_script(Script *script)
{
    detail::Bus &b = detail::bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Swapped under the bus lock together with the flag below, so a new script starts with its
    // device plugged in even if the last one had unplugged it.
    b.script = script;
    b.script_unplugged = false;
}

} // namespace simhid

namespace simhid::detail {

namespace {

const wchar_t *text_or_null(const std::optional<std::wstring> &s)
{
    return s ? s->c_str() : nullptr;
}

} // namespace

// Returns whether a script is set, not whether its device is still there: after an unplug it stays
// true, and the scripted calls fail by themselves.
bool script_hook(Bus &b, const char *fn)
{
    if (b.script == nullptr)
        return false;
    // The flag is tested first, so a script that has unplugged its device is not asked again.
    if (!b.script_unplugged && b.script->unplug_at(fn, count_open(b))) {
        b.script_unplugged = true;
        for (hid_device *h : b.handles) {
            if (h->device == SCRIPTED_DEVICE && !h->orphaned) {
                // The handle stays in the set, only marked dead, and loses its queued input.
                h->dead = true;
                h->input.clear();
            }
        }
        // Wakes threads waiting on the bus, which can then notice the dead handle.
        b.changed.notify_all();
    }
    return true;
}

hid_device_info *scripted_records(Bus &b, int &count)
{
    hid_device_info *head = nullptr;
    hid_device_info **tail = &head;
    count = 0;
    if (b.script_unplugged)
        return nullptr;
    b.initialised = true;
    // Kept so that scripted_info answers from the same records without asking the script again.
    b.script_listed = b.script->records();
    for (const ScriptRecord &rec : b.script_listed) {
        *tail = new_record(rec.path ? rec.path->c_str() : nullptr, text_or_null(rec.manufacturer),
                           text_or_null(rec.product), text_or_null(rec.serial), 0x0250, 0x0251);
        tail = &(*tail)->next;
        ++count;
    }
    return head;
}

hid_device_info *scripted_info(Bus &b, const hid_device *h)
{
    for (const ScriptRecord &rec : b.script_listed) {
        // A handle opened with a null path has an empty one and takes the first record; otherwise
        // a record without a path is passed over.
        if (h->path.empty() || (rec.path && *rec.path == h->path))
            return new_record(rec.path ? rec.path->c_str() : nullptr, text_or_null(rec.manufacturer),
                              text_or_null(rec.product), text_or_null(rec.serial), 0x0250, 0x0251);
    }
    return nullptr;
}

hid_device *scripted_open(Bus &b, const char *path)
{
    b.initialised = true;
    if (b.script_unplugged || b.script->open_fails()) {
        b.last_error = L"No such device";
        return nullptr;
    }
    auto *h = new hid_device_;
    h->device = SCRIPTED_DEVICE;
    h->path = path != nullptr ? path : "";
    b.handles.insert(h);
    return h;
}

int scripted_write(Bus &b, hid_device *dev, const unsigned char *data, size_t length)
{
    // The order matters: the script sees only reports from live handles, with data and a length
    // above zero.
    if (live_handle(b, dev) == nullptr || data == nullptr || length == 0
        || b.script->write_fails(data, length)) {
        b.last_error = L"Input/output error";
        return -1;
    }
    return int(length);
}

int scripted_read(Bus &b, hid_device *dev, unsigned char *data, size_t length, std::vector<uint8_t> &got)
{
    if (live_handle(b, dev) == nullptr || data == nullptr) {
        b.last_error = L"No such device";
        return -1;
    }
    if (b.script->read(got) < 0) {
        got.clear();
        b.last_error = L"Input/output error";
        return -1;
    }
    // Only ever shrinks: 70 bytes for a 64-byte buffer become 64 and the other 6 are dropped,
    // while 5 stay 5.
    got.resize(std::min(length, got.size()));
    if (!got.empty())
        std::memcpy(data, got.data(), got.size());
    return int(got.size());
}

} // namespace simhid::detail
