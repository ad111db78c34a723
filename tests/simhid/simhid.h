// Test-side control of the simulated HID layer. The layer implements the
// C API of hidapi.h over a virtual bus of lenses; a program linked against
// it instead of the real hidapi talks to these lenses. Thread-safe: the
// engine calls hidapi from its worker thread while a test inspects the bus.
#pragma once

#include "virtual_lens.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simhid {

struct DeviceSpec {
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
    int result = 0;
    double t_ms = 0;             // milliseconds since the last reset()
};

void reset();                          // no devices, no faults, empty log, library not initialised
int plug(const DeviceSpec &spec);      // returns the device id
void unplug(int id);                   // gone from enumeration; its open handles fail
vlens::VirtualLens *lens(int id);      // the lens behind a device (null once unplugged)

// Faults of the transport.
void set_init_fails(bool fails);               // hid_init returns -1
void set_open_fails(int id, bool fails);       // hid_open/hid_open_path on it return null
void unplug_after_writes(int id, int n);       // unplugged right after its n-th successful write

// The call log.
std::vector<Call> calls();
std::vector<Call> calls_of(const std::string &fn);
void clear_calls();

int open_handles();                    // handles opened and not yet closed
bool initialised();                    // between hid_init and hid_exit

} // namespace simhid
