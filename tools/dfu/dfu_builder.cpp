/*
 * Turns a header description and a payload into one package, refusing whatever does not fit
 * instead of truncating it. build_dfu starts from a zeroed header, so bytes that no text reaches
 * stay NUL. Fields go in first, then the payload, then the raw patches, and the checksum last
 * because it must cover all of them.
 */
#include "dfu_builder.h"

#include "package_header.h"
#include "packet.h"

#include <cstring>

static_assert(DFU_HEADER_SIZE == PKG_HEADER_SIZE, "one header size for builder and readers");

namespace {

constexpr int B_VERSION_MAX = 11;
constexpr int OFF_B_DATE = 56;
constexpr int OFF_B_TIME = 64;
constexpr int B_FIELD_LEN = 8;
constexpr int DATE_TEXT_A_LEN = 12;
constexpr int OFF_RESERVED = 75;

uint8_t *bytes_of(QByteArray &a)
{
    return reinterpret_cast<uint8_t *>(a.data());
}

// Copies text into a NUL-padded field; false when it does not fit.
bool put_field(QByteArray &pkg, int offset, int field_len, const QByteArray &text)
{
    // A text that fills its field exactly is accepted and leaves no NUL: a 32-byte product runs
    // right up to byte 44.
    if (text.size() > field_len)
        return false;
    std::memcpy(pkg.data() + offset, text.constData(), size_t(text.size()));
    return true;
}

// The layouts overlay the same bytes, so only one is written. Layout B's version stops at 11 bytes
// because 44 + 11 = 55, the byte that must stay NUL to mark it.
bool put_layout_texts(QByteArray &pkg, const DfuHeader &header)
{
    if (!header.layout_b) {
        return put_field(pkg, PKG_OFF_DATE_TEXT, DATE_TEXT_A_LEN, header.date_text)
               && put_field(pkg, PKG_OFF_LABEL, PKG_LABEL_LEN, header.label);
    }
    return put_field(pkg, PKG_OFF_DATE_TEXT, B_VERSION_MAX, header.b_version)
           && put_field(pkg, OFF_B_DATE, B_FIELD_LEN, header.b_date)
           && put_field(pkg, OFF_B_TIME, B_FIELD_LEN, header.b_time);
}

bool apply_patches(QByteArray &pkg, const QList<DfuPatch> &patches)
{
    for (const DfuPatch &p : patches) {
        // The sum is widened so that a large offset cannot overflow int. A patch may end exactly
        // at the package's end but never lengthen it: in 80 bytes, two bytes fit at 78, not at 80.
        if (p.offset < 0 || qint64(p.offset) + p.bytes.size() > pkg.size())
            return false;
        std::memcpy(pkg.data() + p.offset, p.bytes.constData(), size_t(p.bytes.size()));
    }
    return true;
}

} // namespace

QByteArray build_dfu(const DfuHeader &header, const QByteArray &payload)
{
    QByteArray pkg(DFU_HEADER_SIZE, '\0');
    if (!put_field(pkg, PKG_OFF_FORMAT, 4, header.format)
        || !put_field(pkg, PKG_OFF_PRODUCT, PKG_PRODUCT_LEN, header.product)
        || !put_layout_texts(pkg, header))
        return {};

    // Any negative value selects the real length; the 64-bit field leaves the whole quint32 range
    // free for deliberate wrong lengths.
    const quint32 len_field = header.payload_len_field < 0 ? quint32(payload.size())
                                                         : quint32(header.payload_len_field);
    put_le32(bytes_of(pkg) + PKG_OFF_PAYLOAD_LEN, len_field);
    pkg[OFF_RESERVED] = char(header.reserved);
    pkg.append(payload);

    if (!apply_patches(pkg, header.patches))
        return {};
    if (header.fix_checksum)
        dfu_fix_checksum(pkg);
    else
        put_le32(bytes_of(pkg) + PKG_OFF_CHECKSUM, header.checksum);
    return pkg;
}

quint32 dfu_checksum(const QByteArray &package)
{
    // A 1077-byte package has 269 whole words; word 0 holds the checksum itself, so 268 are summed
    // and byte 1076 is left out.
    const int words = int(package.size() / 4);
    if (words < 2)
        return 0xFFFFFFFFu;
    return calc_checksum_le_bytes(reinterpret_cast<const uint8_t *>(package.constData()) + 4,
                                  words - 1);
}

bool dfu_fix_checksum(QByteArray &package)
{
    if (package.size() < 4)
        return false;
    put_le32(bytes_of(package), dfu_checksum(package));
    return true;
}

QByteArray pseudo_random_payload(quint32 seed, int len)
{
    if (len <= 0)
        return {};
    QByteArray out(len, '\0');
    quint32 x = seed != 0 ? seed : 0x9E3779B9u;  // xorshift never leaves 0
    for (int i = 0; i < len; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The last step may be cut short, so a shorter payload is a prefix of a longer one from
        // the same seed.
        for (int k = 0; k < 4 && i + k < len; ++k)
            out[i + k] = char(x >> (8 * k));
    }
    return out;
}
