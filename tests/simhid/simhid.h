// Test-side control of the simulated HID layer. The layer implements the
// C API of hidapi.h over a virtual bus of lenses; a program linked against
// it instead of the real hidapi talks to these lenses. Thread-safe: the
// engine calls hidapi from its worker thread while a test inspects the bus.
#pragma once

#include "virtual_lens.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simhid {

struct DeviceConfig {
    unsigned short vendor_id = 0x0250;
    unsigned short product_id = 0x0251;
    std::string path;                    // empty: "sim:<id>"
    std::wstring manufacturer = L"VORDANE";
    bool manufacturer_null = false;      // the record carries no manufacturer string
    std::wstring product = L"Halvex-40R";
    std::wstring serial = L"0001";
    vlens::Identity lens;                // the lens behind the device
    int reply_delay_ms = 0;              // a reply becomes readable this long after the request
};

// One hidapi call as the layer saw it.
struct Call {
    std::string fn;              // "hid_write", "hid_read", "hid_open_path", ...
    int device = -1;             // device id, -1 when none
    std::vector<uint8_t> data;   // bytes written, or bytes returned by a read
    int result = 0;              // the call's result; for calls that return a pointer 0 (valid) or -1 (null),
                                 // for hid_enumerate the number of records
    double t_ms = 0;             // milliseconds since the last reset()
    std::string arg;             // hid_open_path: the path; hid_open: the serial asked for;
                                 // hid_enumerate: the ids as "0250:0251"
};

void reset();                          // no devices, no faults, empty log, library not initialised
int plug(const DeviceConfig &config);      // returns the device id
void unplug(int id);                   // gone from enumeration; its open handles fail
// Lens pointers stay valid until the next reset().
vlens::VirtualLens *lens(int id);      // the lens behind a device (null once unplugged)
void replug(int id);                   // back on the bus with the same path and lens; old handles stay dead
vlens::VirtualLens *lens_any(int id);  // the lens behind a device, plugged or not (null for unknown ids)
// Another lens comes in where device id was, at the moment of its nth open
// counted from this call (hid_open_path or hid_open): id is unplugged, the
// new device takes its path and that open reaches it, as a lens plugged in
// after another takes the hidraw node it freed. Returns the new device's
// id; it is off the bus until then.
int replace_at_open(int id, int nth, const DeviceConfig &replacement);
// Runs fn on the lens under the bus lock, so a test can look at it or change
// its faults while the engine talks to it from another thread. False for an
// unknown id. fn must not call back into the layer.
bool with_lens(int id, const std::function<void(vlens::VirtualLens &)> &fn);

// Faults of the transport.
void set_init_fails(bool fails);               // hid_init returns -1
void set_open_fails(int id, bool fails,        // hid_open/hid_open_path on it return null,
                    const std::wstring &reason = L"Permission denied");   // giving this reason
void unplug_after_writes(int id, int n);       // unplugged right after its n-th successful write
                                               // counted from this call; n <= 0 disarms. As on
                                               // the real USB stack, the next four writes still
                                               // succeed without reaching the lens; reads fail.
void fail_write_at(int id, int n);             // its n-th write from this call fails with -1, as
                                               // a driver error would; the device stays plugged
void fail_read_at(int id, int n);              // the read that would hand out its n-th report from
                                               // this call fails with -1 instead and the report is
                                               // lost, as a driver error would; the device stays plugged

// The call log.
std::vector<Call> calls();
std::vector<Call> calls_of(const std::string &fn);
void clear_calls();

int open_handles();                    // handles opened and not yet closed
bool initialised();                    // between hid_init and hid_exit

// A hostile device, for fuzzing: while a script is set the bus lists and
// opens only the device the script describes, and every answer of that
// device comes from the script: its records, opens, writes, reads and the
// moment it goes. The virtual lenses stay on the bus untouched.
struct ScriptRecord {
    std::optional<std::string> path;   // nullopt: a null pointer in the record
    std::optional<std::wstring> manufacturer;
    std::optional<std::wstring> product;
    std::optional<std::wstring> serial;
};

class Script
{
public:
    virtual ~Script() = default;
    // Asked first in every hidapi call, with the handles open at that
    // moment; true unplugs the device for good before the call goes on.
    // Runs under the bus lock: it must not call back into the layer.
    virtual bool unplug_at(const char *fn, int open_handles) = 0;
    // The records of one enumeration, in list order (any ids asked for).
    virtual std::vector<ScriptRecord> records() = 0;
    virtual bool open_fails() = 0;
    // The report about to be written, report id first; true fails it.
    virtual bool write_fails(const uint8_t *data, size_t len) = 0;
    // One read: negative fails it; otherwise the bytes that arrived (none:
    // nothing yet), which the layer cuts to the caller's buffer.
    virtual int read(std::vector<uint8_t> &bytes) = 0;
};

// Null goes back to the virtual lenses. The script must outlive its use.
void set_script(Script *script);

} // namespace simhid
