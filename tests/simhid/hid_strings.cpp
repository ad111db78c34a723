// hidapi's string, error and version calls.
#include "bus.h"

#include <algorithm>
#include <cwchar>

using namespace simhid::detail;

namespace {

enum class Which { Manufacturer, Product, Serial };

// Copies at most maxlen - 1 characters and always terminates, like the
// hidraw back-end. A device without that string gives an empty one and -1.
int device_string(hid_device *dev, wchar_t *string, size_t maxlen, Which which, const char *fn)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    hid_device *h = live_handle(b, dev);
    const std::wstring *text = nullptr;
    if (h != nullptr) {
        const simhid::DeviceConfig &config = find_device(b, h->device)->config;
        if (which == Which::Product)
            text = &config.product;
        else if (which == Which::Serial)
            text = &config.serial;
        else if (!config.manufacturer_null)
            text = &config.manufacturer;
    }
    int result = -1;
    if (string != nullptr && maxlen > 0) {
        const size_t n = text != nullptr ? std::min(text->size(), maxlen - 1) : 0;
        if (n > 0)
            std::wmemcpy(string, text->c_str(), n);
        string[n] = 0;
        result = text != nullptr ? 0 : -1;
    }
    if (result != 0)
        b.last_error = h == nullptr ? L"No such device" : L"The device has no such string";
    log_call(b, fn, h != nullptr ? h->device : -1, result);
    return result;
}

} // namespace

extern "C" {

int hid_get_manufacturer_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    return device_string(dev, string, maxlen, Which::Manufacturer, "hid_get_manufacturer_string");
}

int hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    return device_string(dev, string, maxlen, Which::Product, "hid_get_product_string");
}

int hid_get_serial_number_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    return device_string(dev, string, maxlen, Which::Serial, "hid_get_serial_number_string");
}

// The lens's strings are read through the calls above; indexed strings are
// not offered, as with hidraw.
int hid_get_indexed_string(hid_device *dev, int string_index, wchar_t *string, size_t maxlen)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (string != nullptr && maxlen > 0)
        string[0] = 0;
    b.last_error = L"hid_get_indexed_string: not supported";
    log_call(b, "hid_get_indexed_string", live_handle(b, dev) != nullptr ? dev->device : -1, -1,
             {uint8_t(string_index)});
    return -1;
}

// The layer's last error, whichever handle is asked; the text stays valid
// until the next call that fails.
const wchar_t *hid_error(hid_device *dev)
{
    (void)dev;
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.last_error.c_str();
}

const struct hid_api_version *hid_version(void)
{
    static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                         HID_API_VERSION_PATCH};
    return &version;
}

const char *hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"
