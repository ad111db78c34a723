// Telling the lens apart from other HID devices: the identification pass,
// which opens and queries each matching lens, and the cheap path check that
// runs while a lens is recorded.
#include "usbhid.h"
#include "well_formed.h"
#include "hid_library.h"
#include "lens_pause.h"

#include <cerrno>
#include <cstring>

namespace {
constexpr int MAX_LENSES = 64;
constexpr int OPEN_SETTLE_MS = 20;
constexpr int HWID_PAUSE_MS = 2;
// Lenses with a serial number from this value on answer the hardware-id query.
constexpr unsigned long HWID_SERIAL_MIN = 0x1070000;

// A device's text as characters.
QString wide_text(const wchar_t *text)
{
    return text ? well_formed(QString::fromWCharArray(text)) : QString();
}

bool is_lens_maker(const hid_device_info *rec)
{
    return wide_text(rec->manufacturer_string).toUpper() == QLatin1String("VORDANE");
}

// The system's reason why an open failed. hidapi's hidraw back-end ends its
// text with it ("Failed to open a device with path '...': Permission
// denied"); the path before it says nothing to the user.
QString open_failure_reason(int saved_errno)
{
    const HidLibraryTurn turn(hid_library_mutex());
    const QString text = wide_text(hid_error(nullptr)).section(QLatin1String(": "), -1).trimmed();
    if (!text.isEmpty())
        return text;
    return QString::fromLocal8Bit(std::strerror(saved_errno));
}

hid_device_info *listed(unsigned short vendor_id, unsigned short product_id)
{
    const HidLibraryTurn turn(hid_library_mutex());
    return hid_enumerate(vendor_id, product_id);
}

void unlisted(hid_device_info *list)
{
    const HidLibraryTurn turn(hid_library_mutex());
    hid_free_enumeration(list);
}

unsigned long serial_value(const hid_device_info *rec)
{
    bool ok = false;
    const long v = wide_text(rec->serial_number).toLong(&ok, 16);
    return ok ? static_cast<unsigned long>(v) : 0;
}

} // namespace

// Whether the device open now is the one a record listed: the same
// serial number and product.
bool UsbHid::is_listed_lens(const IdentifiedLens &listed)
{
    IdentifiedLens opened;
    return w_hidOpenedLens(&opened) && opened.serial == listed.serial && opened.product == listed.product;
}

// Opens, queries and closes each listed lens in turn, by its own record,
// so a device that failed the maker test is never touched and every query
// reaches the lens it is about. Lenses that cannot be opened are listed
// with the reason and do not count towards the most that are queried.
int UsbHid::w_hidIdentify(unsigned short vendor_id, unsigned short product_id, QList<IdentifiedLens> *lenses,
                          const QList<QByteArray> &leave_alone, const QString *only_serial)
{
    lenses->clear();
    if (!hid_initialized && w_hidInit() != 0)
        return -1;
    hid_device_info *list = listed(vendor_id, product_id);
    int count = 0;
    for (hid_device_info *rec = list; rec != nullptr && count < MAX_LENSES; rec = rec->next) {
        if (!is_lens_maker(rec) || rec->path == nullptr || leave_alone.contains(QByteArray(rec->path)))
            continue;
        IdentifiedLens lens;
        lens.path = QByteArray(rec->path);
        lens.product = wide_text(rec->product_string);
        lens.serial = wide_text(rec->serial_number);
        if (only_serial != nullptr && lens.serial != *only_serial)
            continue;
        errno = 0;
        if (w_hidOpenPath(rec->path) != 0) {
            lens.open_error = open_failure_reason(errno);
            lenses->append(lens);
            continue;
        }
        // Another lens may have come in at this record's path since the
        // list was made: it is left to the next pass, not queried as this one.
        if (!is_listed_lens(lens)) {
            w_hidClose();
            continue;
        }
        lens.was_opened = true;
        lens_pause(OPEN_SETTLE_MS);
        discard_waiting_reports();
        lens.query = get_product_info();
        lens.stamp = dev_fm_stamp;
        debug_trace_log(QStringLiteral("read product info result %1").arg(lens.query));
        if (lens.query == 0) {
            const unsigned long serial = serial_value(rec);
            lens_pause(HWID_PAUSE_MS);
            if (serial >= HWID_SERIAL_MIN)
                get_product_hwid_info();
        }
        if (hidHandle != nullptr)
            w_hidClose();
        lenses->append(lens);
        ++count;
    }
    unlisted(list);
    return count;
}

int UsbHid::w_hidList(unsigned short vendor_id, unsigned short product_id, QList<IdentifiedLens> *lenses)
{
    lenses->clear();
    if (!hid_initialized && w_hidInit() != 0)
        return -1;
    hid_device_info *list = listed(vendor_id, product_id);
    for (hid_device_info *rec = list; rec != nullptr && lenses->size() < MAX_LENSES; rec = rec->next) {
        if (!is_lens_maker(rec) || rec->path == nullptr)
            continue;
        IdentifiedLens lens;
        lens.path = QByteArray(rec->path);
        lens.product = wide_text(rec->product_string);
        lens.serial = wide_text(rec->serial_number);
        lenses->append(lens);
    }
    unlisted(list);
    return int(lenses->size());
}

int UsbHid::w_hidRefresh(unsigned short vendor_id, unsigned short product_id)
{
    open_error.clear();
    QList<IdentifiedLens> lenses;
    const int count = w_hidIdentify(vendor_id, product_id, &lenses);
    if (count < 0)
        return -1;
    QString refused;
    const IdentifiedLens *chosen = nullptr;
    bool chosen_answered = false;
    for (const IdentifiedLens &lens : lenses) {
        if (!lens.opened()) {
            refused = lens.open_error;
            continue;
        }
        // A lens that stayed silent counts as one that answered.
        const bool answered = lens.query == 0 || lens.query == -3;
        // With several lenses the last that answered is the one recorded,
        // else the last one opened; path, product and stamp always come
        // from that same record, so Update never pairs one lens's path
        // with another variant's package.
        if (answered || !chosen_answered) {
            chosen = &lens;
            chosen_answered = answered;
        }
    }
    if (chosen == nullptr) {
        forget_lens();
        open_error = refused;
        return 0;
    }
    dev_product = chosen->product;
    dev_fm_stamp = chosen->stamp;
    dev_path = chosen_answered ? chosen->path : QByteArray();
    dev_seen_path = chosen->path;
    dev_serial = chosen->serial;
    return count;
}

int UsbHid::w_hidRefresh(unsigned short vendor_id, unsigned short product_id, const char *path)
{
    open_error.clear();
    if (!hid_initialized && w_hidInit() != 0)
        return -1;
    const QByteArray wanted(path ? path : "");
    hid_device_info *list = listed(vendor_id, product_id);
    int count = 0;
    for (hid_device_info *rec = list; rec != nullptr; rec = rec->next) {
        if (is_lens_maker(rec) && rec->path != nullptr && wanted == rec->path)
            ++count;
    }
    if (count == 0)
        forget_lens();
    unlisted(list);
    return count;
}

void UsbHid::forget_lens()
{
    dev_path.clear();
    dev_seen_path.clear();
    dev_serial.clear();
}

// Opens the lens that the package is for: a listed device that passes the
// maker test and names the package's product (ignoring case), at `path`
// when one is recorded, by its own path. Opening by ids alone reaches
// whichever device the HID layer lists first, which may be a look-alike or
// a lens of the other variant.
int UsbHid::w_hidOpenLens(unsigned short vendor_id, unsigned short product_id, const QString &product,
                          const QByteArray &path)
{
    if (!hid_initialized && w_hidInit() != 0)
        return -1;
    hid_device_info *list = listed(vendor_id, product_id);
    hid_device_info *rec = list;
    while (rec != nullptr
           && (!is_lens_maker(rec) || rec->path == nullptr || (!path.isEmpty() && path != rec->path)
               || wide_text(rec->product_string).toUpper() != product.toUpper()))
        rec = rec->next;
    const int result = rec != nullptr ? w_hidOpenPath(rec->path) : -1;
    unlisted(list);
    return result;
}

// The device behind the open handle, as the system describes it, without a
// report to the lens: the lens opened by a path may not be the one that
// was identified there, as a lens plugged in after another takes the path
// it freed. False when the handle gives no description (the device went).
bool UsbHid::w_hidOpenedLens(IdentifiedLens *lens)
{
    const hid_device_info *rec = nullptr;
    if (hidHandle != nullptr) {
        const HidLibraryTurn turn(hid_library_mutex());
        rec = hid_get_device_info(hidHandle);
    }
    if (rec == nullptr)
        return false;
    lens->path = QByteArray(rec->path ? rec->path : "");
    lens->product = is_lens_maker(rec) ? wide_text(rec->product_string) : QString();
    lens->serial = wide_text(rec->serial_number);
    lens->was_opened = true;
    return true;
}
