// HID report descriptor of the emulated lens: a vendor-defined collection
// with one 64-byte input and one 64-byte output report and no report ids,
// so reports travel as bare 64-byte packets in both directions.
#pragma once

#include <cstdint>

namespace gadget {

constexpr int LENS_REPORT_LEN = 64;

constexpr uint8_t LENS_REPORT_DESC[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x02,        //   Usage (2)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x03,        //   Usage (3)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

} // namespace gadget
