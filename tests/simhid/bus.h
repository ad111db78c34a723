// Internal state of the simulated HID layer: the devices on the virtual
// bus, the open handles, the call log, and the one mutex over all of it.
#pragma once

#include "simhid.h"

#include <hidapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace simhid::detail {

using Clock = std::chrono::steady_clock;

// A reply on its way from the lens: readable from `ready_ms` on.
struct Pending {
    double ready_ms = 0;
    vlens::Report report;
};

struct Device {
    int id = 0;
    DeviceConfig config;
    std::string path;
    std::unique_ptr<vlens::VirtualLens> lens;
    bool plugged = true;
    bool open_fails = false;
    std::wstring open_reason;      // the system's reason when an open fails
    int writes_left = -1;          // unplug after this many more writes; -1 off
    int link_backlog = 0;          // writes still taken after such an unplug
    int failing_write = -1;        // this write from now on fails; -1 off
    int failing_read = -1;         // the read of this report from now on fails; -1 off
    std::deque<Pending> pending;   // replies not yet delivered to the handles
    int opens_to_replacement = 0;  // opens left until the replacement comes in; 0 off
    int replacement = 0;           // the device that then takes this one's place
};

// Device id of the scripted device's handles (real devices count from 1).
constexpr int SCRIPTED_DEVICE = 0;

struct Bus {
    std::mutex mutex;
    std::condition_variable changed;  // a write, an unplug or a reset happened
    Clock::time_point t0 = Clock::now();
    std::vector<std::unique_ptr<Device>> devices;  // device id = index + 1
    std::set<hid_device *> handles;                // every handle not yet closed
    std::vector<Call> log;
    bool initialised = false;
    bool init_fails = false;
    // What hid_error() gives; valid until the next failing call, as in hidapi.
    std::wstring last_error = L"Success";
    Script *script = nullptr;
    bool script_unplugged = false;
    std::vector<ScriptRecord> script_listed;   // the script's last enumeration
};

// Never destroyed, so a handle closed during static destruction still finds it.
Bus &bus();

double now_ms(const Bus &b);
Device *find_device(Bus &b, int id);
// The handle when it is one of ours and still usable; null otherwise.
hid_device *live_handle(Bus &b, hid_device *dev);
bool known_handle(Bus &b, hid_device *dev);
void log_call(Bus &b, const char *fn, int device, int result, std::vector<uint8_t> data = {},
              std::string arg = {});
// Hands the replies whose time has come to every open handle of the device,
// the way hidraw gives each reader its own copy of an input report.
void deliver(Bus &b, Device &d);
void unplug_locked(Bus &b, Device &d);
bool ensure_initialised(Bus &b);
std::string narrow(const wchar_t *text);
int count_open(const Bus &b);

// The scripted device (scripted.cpp). script_hook runs the script's unplug
// question and tells whether a script is set; the others act for it.
bool script_hook(Bus &b, const char *fn);
hid_device_info *scripted_records(Bus &b, int &count);
hid_device *scripted_open(Bus &b, const char *path);
// The scripted device's record at the handle's path, as last listed; null
// when none was.
hid_device_info *scripted_info(Bus &b, const hid_device *h);
int scripted_write(Bus &b, hid_device *dev, const unsigned char *data, size_t length);
int scripted_read(Bus &b, hid_device *dev, unsigned char *data, size_t length, std::vector<uint8_t> &got);

// Records as hidapi hands them out, released with free_record.
hid_device_info *new_record(const char *path, const wchar_t *manufacturer, const wchar_t *product,
                            const wchar_t *serial, unsigned short vendor_id, unsigned short product_id);
void free_record(hid_device_info *r);

} // namespace simhid::detail

// The handle behind hidapi's opaque hid_device.
struct hid_device_ {
    int device = -1;
    bool dead = false;       // its device was unplugged, or the bus was reset
    bool orphaned = false;   // opened before the last reset(): not counted as open
    bool nonblocking = false;
    std::deque<vlens::Report> input;
    hid_device_info *info = nullptr;  // hid_get_device_info's record, freed on close
    std::string path;                 // the scripted device's path it was opened by
};
