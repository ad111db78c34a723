// hidapi's library, enumeration and open/close calls over the virtual bus.
#include "bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

using namespace simhid::detail;

namespace {

// Allocated with malloc to match the free in free_record. Null stays null, so a record can carry a
// missing string.
char *copy_text(const char *s)
{
    if (s == nullptr)
        return nullptr;
    const size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    std::memcpy(p, s, n);
    return p;
}

wchar_t *copy_text(const wchar_t *s)
{
    if (s == nullptr)
        return nullptr;
    // wcslen counts characters without the terminator: "ab" gives n = 3, and the allocation scales
    // that by the size of wchar_t.
    const size_t n = std::wcslen(s) + 1;
    auto *p = static_cast<wchar_t *>(std::malloc(n * sizeof(wchar_t)));
    std::wmemcpy(p, s, n);
    return p;
}

// One record as the hidraw back-end fills it for the lens's interface.
hid_device_info *make_record(const Device &d)
{
    // A null manufacturer differs from an empty one: the flag lets a test hand out a record with
    // no string at all.
    return new_record(d.path.c_str(), d.config.manufacturer_null ? nullptr : d.config.manufacturer.c_str(),
                      d.config.product.c_str(), d.config.serial.c_str(), d.config.vendor_id,
                      d.config.product_id);
}

// An id of 0 matches any device, as in hidapi, so 0:0 lists the whole bus.
bool ids_match(const Device &d, unsigned short vendor_id, unsigned short product_id)
{
    return (vendor_id == 0 || vendor_id == d.config.vendor_id)
           && (product_id == 0 || product_id == d.config.product_id);
}

// A device due to be replaced at this open gives way first.
Device *replaced(Bus &b, Device *d)
{
    if (d == nullptr || d->opens_to_replacement <= 0 || --d->opens_to_replacement > 0)
        return d;
    Device *r = find_device(b, d->replacement);
    unplug_locked(b, *d);
    r->plugged = true;
    return r;
}

hid_device *open_device(Bus &b, Device *d)
{
    d = replaced(b, d);
    if (d == nullptr) {
        b.last_error = L"No such device";
        return nullptr;
    }
    if (d->open_fails) {
        // The hidraw back-end's text for a node the user may not open.
        b.last_error = L"Failed to open a device with path '" + std::wstring(d->path.begin(), d->path.end())
                       + L"': " + d->open_reason;
        return nullptr;
    }
    // Replies that arrived before this open belong to the handles open then.
    deliver(b, *d);
    auto *h = new hid_device_;
    h->device = d->id;
    b.handles.insert(h);
    return h;
}

} // namespace

namespace simhid::detail {

hid_device_info *new_record(const char *path, const wchar_t *manufacturer, const wchar_t *product,
                            const wchar_t *serial, unsigned short vendor_id, unsigned short product_id)
{
    // calloc leaves the fields not set below at zero. The caller owns the record and releases it
    // with free_record.
    auto *r = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
    r->path = copy_text(path);
    r->vendor_id = vendor_id;
    r->product_id = product_id;
    r->serial_number = copy_text(serial);
    r->release_number = 0x0100;
    r->manufacturer_string = copy_text(manufacturer);
    r->product_string = copy_text(product);
    r->usage_page = 0xFF00;
    r->usage = 0x0001;
    r->interface_number = 0;
    r->next = nullptr;
    r->bus_type = HID_API_BUS_USB;
    return r;
}

// Frees this record only and does not follow next, so a caller walking a list reads next
// beforehand.
void free_record(hid_device_info *r)
{
    std::free(r->path);
    std::free(r->serial_number);
    std::free(r->manufacturer_string);
    std::free(r->product_string);
    std::free(r);
}

} // namespace simhid::detail

extern "C" {

int hid_init(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Called for the script's unplug question; the answer whether a script is set makes no
    // difference here.
    script_hook(b, "hid_init");
    int result = 0;
    // A failure leaves an earlier initialised state as it was, so enumeration and opens keep
    // working if the bus was already initialised.
    if (b.init_fails) {
        b.last_error = L"hid_init failed";
        result = -1;
    } else {
        b.initialised = true;
    }
    log_call(b, "hid_init", -1, result);
    return result;
}

int hid_exit(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    script_hook(b, "hid_exit");
    b.initialised = false;
    // The log's result is the handles still open: hidapi's contract wants
    // none, as its static data goes.
    log_call(b, "hid_exit", -1, count_open(b));
    return 0;
}

// Lists plugged devices in the order they were added. Null comes back both when nothing matches
// and when initialisation fails; the log shows a count of 0 for either, and only the second sets
// last_error.
struct hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    hid_device_info *head = nullptr;
    // tail points at the link to fill next: head at first, then the next field of the last record.
    // This keeps the order without treating the first record apart.
    hid_device_info **tail = &head;
    int count = 0;
    if (script_hook(b, "hid_enumerate")) {
        head = scripted_records(b, count);
    } else if (ensure_initialised(b)) {
        for (const auto &d : b.devices) {
            if (!d->plugged || !ids_match(*d, vendor_id, product_id))
                continue;
            *tail = make_record(*d);
            tail = &(*tail)->next;
            ++count;
        }
    }
    char ids[16];
    // Two ids of four hex digits, a colon and the terminator take 10 of the 16 bytes; vendor 0x12
    // with any product logs as "0012:0000".
    std::snprintf(ids, sizeof ids, "%04x:%04x", unsigned(vendor_id), unsigned(product_id));
    log_call(b, "hid_enumerate", -1, count, {}, ids);
    return head;
}

void hid_free_enumeration(struct hid_device_info *devs)
{
    // The walk needs no lock: the records are copies that the bus does not refer to. The lock is
    // taken afterwards for the script and the log.
    while (devs != nullptr) {
        hid_device_info *next = devs->next;
        free_record(devs);
        devs = next;
    }
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    script_hook(b, "hid_free_enumeration");
    log_call(b, "hid_free_enumeration", -1, 0);
}

// The first plugged device in enumeration order with these ids (and this
// serial number when one is given), as hidapi's own hid_open picks it.
hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    const std::string arg = serial_number != nullptr ? narrow(serial_number) : std::string();
    hid_device *h = nullptr;
    Device *first = nullptr;
    if (script_hook(b, "hid_open")) {
        h = scripted_open(b, nullptr);
    } else if (ensure_initialised(b)) {
        for (const auto &d : b.devices) {
            if (d->plugged && ids_match(*d, vendor_id, product_id)
                && (serial_number == nullptr || d->config.serial == serial_number)) {
                first = d.get();
                break;
            }
        }
        h = open_device(b, first);
    }
    log_call(b, "hid_open", h != nullptr ? h->device : -1, h != nullptr ? 0 : -1, {}, arg);
    return h;
}

hid_device *hid_open_path(const char *path)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    const std::string arg = path != nullptr ? path : "";
    hid_device *h = nullptr;
    if (script_hook(b, "hid_open_path")) {
        h = scripted_open(b, path);
    } else if (ensure_initialised(b)) {
        Device *match = nullptr;
        for (const auto &d : b.devices) {
            if (path != nullptr && d->plugged && d->path == path) {
                match = d.get();
                break;
            }
        }
        h = open_device(b, match);
    }
    log_call(b, "hid_open_path", h != nullptr ? h->device : -1, h != nullptr ? 0 : -1, {}, arg);
    return h;
}

void hid_close(hid_device *dev)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    script_hook(b, "hid_close");
    // Null or an already closed handle is logged and otherwise ignored, so a second close frees
    // nothing twice.
    if (!known_handle(b, dev)) {
        log_call(b, "hid_close", -1, 0);
        return;
    }
    // Logged before the delete, because the entry needs the handle's fields. A handle from before
    // a reset logs -1, as its old id may now belong to another device.
    log_call(b, "hid_close", dev->orphaned ? -1 : dev->device, 0);
    b.handles.erase(dev);
    if (dev->info != nullptr)
        free_record(dev->info);
    delete dev;
    // A read blocked on this handle in another thread wakes, no longer finds it in the set and
    // returns -1.
    b.changed.notify_all();
}

struct hid_device_info *hid_get_device_info(hid_device *dev)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    hid_device *h = live_handle(b, dev);
    if (h != nullptr && h->info == nullptr)
        h->info = h->device == SCRIPTED_DEVICE ? scripted_info(b, h) : make_record(*find_device(b, h->device));
    log_call(b, "hid_get_device_info", h != nullptr ? h->device : -1, h != nullptr && h->info != nullptr ? 0 : -1);
    return h != nullptr ? h->info : nullptr;
}

} // extern "C"
