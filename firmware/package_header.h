// The 76-byte header of a firmware package (".dfu") and its checksum.
// Decoding is shared by the transfer loader and the catalogue.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

constexpr int PKG_HEADER_SIZE = 76;
constexpr int PKG_OFF_CHECKSUM = 0;
constexpr int PKG_OFF_FORMAT = 4;
constexpr int PKG_OFF_PAYLOAD_LEN = 8;
constexpr int PKG_OFF_PRODUCT = 12;
constexpr int PKG_PRODUCT_LEN = 32;
constexpr int PKG_OFF_DATE_TEXT = 44;
constexpr int PKG_DATE_TEXT_MAX = 32;   // bytes 44 to 75
constexpr int PKG_OFF_LABEL = 57;
constexpr int PKG_LABEL_LEN = 18;
constexpr int PKG_OFF_LAYOUT_PROBE = 55;

// Raw texts of a header, each ending at its first NUL within its field.
struct PackageTexts {
    QByteArray product;
    QByteArray date_text;
    QByteArray label;
    bool has_label = false;
};

// Numbers derived from the header by layout A or B.
struct PackageStamps {
    uint16_t ver = 0;
    uint32_t date = 0;
    uint32_t time = 0;
    uint64_t stamp = 0;
};

// Bytes 4..7 are "0.4" and a NUL.
bool is_package_format_ok(const uint8_t *header);
PackageTexts decode_package_texts(const uint8_t *header);
PackageStamps decode_package_stamps(const uint8_t *header);

// The checksum over words 1 .. n/4 - 1, little-endian.
uint32_t package_checksum(const uint8_t *data, uint32_t size);
// True when the package is at least a header long and word 0 holds its checksum.
bool is_package_intact(const uint8_t *data, uint32_t size);

// One display line: product, label and date-version text two blanks apart;
// without a label, product and date-version text joined by `joint`.
QString describe_package(const QString &product, const PackageTexts &texts,
                         const QString &date_text, QLatin1String joint);

// Every nibble a decimal digit and the value below 0x91000000.
bool is_fm_date_valid(unsigned int date);

// A stamp a lens reports: the date as above and a day of the calendar, the
// time 0xhhmm0000 with an hour 00-23 and a minute 00-59. Any other is
// garbled and says nothing about the firmware it holds.
bool is_lens_stamp_valid(uint32_t date, uint32_t time);
