/*
 * Turns fixed offsets of a package header into texts, a version and stamps, and judges checksums
 * and stamps. The decoders look at no length, so the caller must already know that all 76 bytes
 * are there; is_package_intact makes that test itself. One probe byte decides which of two layouts
 * gives version, date and time. Both validity checks read a date as one decimal digit per nibble.
 */
#include "package_header.h"
#include "packet.h"

#include <QDate>
#include <cstring>

namespace {

QByteArray field_text(const uint8_t *field, int max_len)
{
    const char *p = reinterpret_cast<const char *>(field);
    return QByteArray(p, int(strnlen(p, size_t(max_len))));
}

// Up to eight characters of a field, NUL-terminated, so that the digit
// conversion never reads past the header.
uint32_t field_digits(const uint8_t *header, int offset)
{
    char text[9] = {};
    const int avail = PKG_HEADER_SIZE - offset;
    std::memcpy(text, header + offset, size_t(avail < 8 ? avail : 8));
    return ConvertStrToU32(text);
}

uint16_t layout_a_version(const uint8_t *h)
{
    // One character per nibble: '1', '2', '0', '3' give 0x1203.
    const int32_t v = ((int32_t(h[52]) - 0x30) * 4096) | ((int32_t(h[53]) - 0x30) * 256)
                      | ((int32_t(h[54]) - 0x30) * 16) | (int32_t(h[55]) - 0x30);
    return uint16_t(uint32_t(v));
}

// Layout B: dotted text such as 1.2.3 at offset 44; dots are skipped and the
// first four other characters (NUL included) fill the nibbles from the top.
uint16_t layout_b_version(const uint8_t *h)
{
    int32_t v = 0;
    int nibble = 0;
    for (int i = 0; i < 5 && nibble < 4; ++i) {
        const uint8_t c = h[PKG_OFF_DATE_TEXT + i];
        if (c == '.')
            continue;
        // Five characters at most are read, so 1.2.3 gives 0x1230 with the last nibble left zero.
        v |= (int32_t(c) - 0x30) * (1 << (12 - 4 * nibble));
        ++nibble;
    }
    return uint16_t(uint32_t(v));
}

// The two decimal digits at `shift`, or -1 when either nibble is not one.
int two_digits(uint32_t value, int shift)
{
    const uint32_t high = (value >> (shift + 4)) & 0xFu, low = (value >> shift) & 0xFu;
    return high > 9 || low > 9 ? -1 : int(high * 10 + low);
}

bool in_range(int n, int low, int high)
{
    return n >= low && n <= high;
}
} // namespace

bool is_package_format_ok(const uint8_t *header)
{
    static const uint8_t format[4] = {'0', '.', '4', '\0'};
    return std::memcmp(header + PKG_OFF_FORMAT, format, 4) == 0;
}

PackageTexts decode_package_texts(const uint8_t *header)
{
    PackageTexts t;
    t.product = field_text(header + PKG_OFF_PRODUCT, PKG_PRODUCT_LEN);
    t.date_text = field_text(header + PKG_OFF_DATE_TEXT, PKG_DATE_TEXT_MAX);
    t.has_label = header[PKG_OFF_LABEL] != 0;
    t.label = field_text(header + PKG_OFF_LABEL, PKG_LABEL_LEN);
    return t;
}

PackageStamps decode_package_stamps(const uint8_t *header)
{
    PackageStamps s;
    // Layout A's version ends at the probe byte and its time text starts at 52, so the version's
    // four characters are also the first four of the time.
    if (header[PKG_OFF_LAYOUT_PROBE] != 0) {
        s.ver = layout_a_version(header);
        s.date = field_digits(header, PKG_OFF_DATE_TEXT);
        s.time = field_digits(header, 52);
    } else {
        s.ver = layout_b_version(header);
        s.date = field_digits(header, 56);
        s.time = field_digits(header, 64);
    }
    // With the date in the high half, comparing two stamps as numbers compares the dates first,
    // then the times.
    s.stamp = (uint64_t(s.date) << 32) | s.time;
    return s;
}

uint32_t package_checksum(const uint8_t *data, uint32_t size)
{
    // Word 0 is the stored checksum and stays out; a size of 78 gives 19 whole words, 18 of them
    // summed, and the last two bytes are not covered.
    const int words = int(size / 4);
    return calc_checksum_le_bytes(data + 4, words - 1);
}

bool is_package_intact(const uint8_t *data, uint32_t size)
{
    if (data == nullptr || size < uint32_t(PKG_HEADER_SIZE))
        return false;
    return package_checksum(data, size) == get_le32(data);
}

QString describe_package(const QString &product, const PackageTexts &texts,
                         const QString &date_text, QLatin1String joint)
{
    // Callers decode product and date text themselves, the catalogue as UTF-8 and the loader in
    // the local encoding; the label is read as UTF-8 for both.
    if (!texts.has_label)
        return product + joint + date_text;
    return product + QLatin1String("  ") + QString::fromUtf8(texts.label) + QLatin1String("  ") + date_text;
}

bool is_fm_date_valid(unsigned int date)
{
    for (int i = 0; i < 8; ++i) {
        if (((date >> (4 * i)) & 0xFu) > 9)
            return false;
    }
    return date < 0x91000000u;
}

bool is_lens_stamp_valid(uint32_t date, uint32_t time)
{
    // 0x20240131 gives year 2024, month 1 and day 31. A nibble above 9 makes the year meaningless,
    // but is_fm_date_valid then fails before it is used.
    const int year = two_digits(date, 24) * 100 + two_digits(date, 16);
    return is_fm_date_valid(date) && QDate::isValid(year, two_digits(date, 8), two_digits(date, 0))
        && (time & 0xFFFFu) == 0 && in_range(two_digits(time, 24), 0, 23) && in_range(two_digits(time, 16), 0, 59);
}
