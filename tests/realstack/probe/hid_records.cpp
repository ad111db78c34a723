/*
 * Copies hidapi's linked list into plain records and polls that listing until a caller's condition
 * holds. Each poll enumerates anew, so a condition sees the devices present at that moment.
 */
#include "hid_records.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <hidapi.h>

namespace {
constexpr unsigned short LENS_VID = 0x0250;
constexpr unsigned short LENS_PID = 0x0251;
constexpr int POLL_MS = 50;

std::string text(const wchar_t *w)
{
    // hidapi may give no string for a device, and building a std::string needs one.
    return w ? QString::fromWCharArray(w).toStdString() : std::string("(null)");
}
} // namespace

std::vector<HidRecord> list_lens_records()
{
    std::vector<HidRecord> out;
    hid_device_info *list = hid_enumerate(LENS_VID, LENS_PID);
    for (hid_device_info *r = list; r != nullptr; r = r->next) {
        out.push_back({r->path ? r->path : "", text(r->manufacturer_string),
                       text(r->product_string), text(r->serial_number)});
    }
    // The records own copies of their strings, so they outlive the list.
    hid_free_enumeration(list);
    return out;
}

bool wait_for_records(const std::function<bool(const std::vector<HidRecord> &)> &done,
                      int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Tested before the clock, so even a zero timeout gets one look at the devices.
        if (done(list_lens_records()))
            return true;
        if (t.elapsed() > timeout_ms)
            return false;
        QThread::msleep(POLL_MS);
    }
}

std::string describe_records(const std::vector<HidRecord> &records)
{
    std::string out;
    for (const HidRecord &r : records) {
        if (!out.empty())
            out += "; ";
        out += r.path + " \"" + r.manufacturer + "\" \"" + r.product + "\" \"" + r.serial + "\"";
    }
    return out.empty() ? "(none)" : out;
}
