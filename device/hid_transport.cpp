// The thin layer over hidapi: library set-up, the one open handle, the
// close-reset that every transport failure ends with, and the report
// conventions of the lens (65-byte writes behind report id 0, 64-byte reads).
#include "usbhid.h"
#include "packet.h"
#include "hid_library.h"
#include "lens_pause.h"

#include <cstring>

std::mutex &hid_library_mutex()
{
    static std::mutex turns;
    return turns;
}

namespace {

// The engines that have set the library up and not let it go: lenses
// written at once each have one, and hid_exit frees what the others' open
// handles still use, so it comes with the last. Taken with the turn held.
int library_users = 0;

} // namespace

int UsbHid::w_hidInit()
{
    int started;
    {
        const HidLibraryTurn turn(hid_library_mutex());
        started = hid_init();
        if (started == 0 && !hid_initialized)
            ++library_users;
    }
    if (started != 0)
        return -1;
    hidHandle = nullptr;
    hid_initialized = true;
    clear_image_area();
    return 0;
}

int UsbHid::release_library()
{
    const HidLibraryTurn turn(hid_library_mutex());
    if (hid_initialized && library_users > 0)
        --library_users;
    hid_initialized = false;
    return library_users == 0 ? hid_exit() : 0;
}

int UsbHid::w_hidExit()
{
    return release_library();
}

// A handle left open by a finished transfer is closed before a new open
// replaces it, so no handle leaks between updates.
static void close_held(hid_device *&handle)
{
    if (handle != nullptr) {
        hid_close(handle);
        handle = nullptr;
    }
}

int UsbHid::w_hidOpen(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial)
{
    close_held(hidHandle);
    {
        const HidLibraryTurn turn(hid_library_mutex());
        hidHandle = hid_open(vendor_id, product_id, serial);
    }
    if (hidHandle == nullptr)
        return -1;
    hid_set_nonblocking(hidHandle, 1);
    return 0;
}

int UsbHid::w_hidOpenPath(const char *path)
{
    close_held(hidHandle);
    {
        const HidLibraryTurn turn(hid_library_mutex());
        hidHandle = hid_open_path(path);
    }
    if (hidHandle == nullptr)
        return -1;
    hid_set_nonblocking(hidHandle, 1);
    return 0;
}

void UsbHid::w_hidClose()
{
    close_reset();
}

void UsbHid::close_reset()
{
    if (hidHandle == nullptr)
        return;
    hid_close(hidHandle);
    hidHandle = nullptr;
    int started;
    {
        const HidLibraryTurn turn(hid_library_mutex());
        started = hid_init();
        if (started == 0 && !hid_initialized)
            ++library_users;
    }
    if (started == 0) {
        hid_initialized = true;
        clear_image_area();
    }
}

// One packet out as an unnumbered report. A failed write closes the lens.
int UsbHid::write_packet(const uint8_t *pkt)
{
    if (hidHandle == nullptr)
        return -1;
    uint8_t report[HID_REPORT_LEN] = {};
    std::memcpy(report + 1, pkt, HID_PKT_LEN);
    if (hid_write(hidHandle, report, HID_REPORT_LEN) < 0) {
        close_reset();
        return -1;
    }
    return 0;
}

// Polls the non-blocking handle. Returns the byte count of the first report
// that arrives, 0 when none came within the attempts, or a negative value
// when a read failed. The buffer is cleared before every read so that a
// short report never leaves stale bytes behind it.
int UsbHid::poll_reply(uint8_t *reply, int attempts, int pause_ms, bool pause_before)
{
    for (int i = 0; i < attempts; ++i) {
        if (pause_before)
            lens_pause(pause_ms);
        std::memset(reply, 0, HID_PKT_LEN);
        const int n = hidHandle ? hid_read(hidHandle, reply, HID_PKT_LEN) : -1;
        if (!pause_before)
            lens_pause(pause_ms);
        if (n != 0)
            return n;
    }
    return 0;
}

// Reports already waiting when a lens has just been opened answer nothing
// asked on this handle: the lens sends a late answer (the hardware id's,
// read once after 2 ms) to whatever handle is open when it comes, and a
// look that opens the lens again at once would take it as its own reply.
// A read that fails is left to the query's own read to report.
void UsbHid::discard_waiting_reports()
{
    constexpr int MOST_WAITING = 16;
    uint8_t waiting[HID_PKT_LEN];
    for (int i = 0; i < MOST_WAITING && hidHandle != nullptr; ++i) {
        if (hid_read(hidHandle, waiting, HID_PKT_LEN) <= 0)
            return;
    }
}

// Waits for the reply to a request just written: 0 when one arrived, -2 when
// a read failed (the lens is closed then), -3 when none came in time.
int UsbHid::await_reply(uint8_t *reply, int attempts, int pause_ms, bool pause_before)
{
    const int n = poll_reply(reply, attempts, pause_ms, pause_before);
    if (n < 0) {
        close_reset();
        return -2;
    }
    return n == 0 ? -3 : 0;
}
