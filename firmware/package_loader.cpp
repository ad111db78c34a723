// Readies a package for transfer: the payload goes into the engine's image
// area and the header's texts and stamps into the members that the connect
// and disconnect requests carry.
#include "usbhid.h"
#include "package_header.h"
#include "packet.h"

#include <cstring>

int UsbHid::file_load(unsigned char *data, unsigned int len, const char *name)
{
    Q_UNUSED(name);
    if (len > FM_BUF_SIZE)
        return -2;
    // Without a whole header and at least one payload byte there is nothing
    // to decode or to send; refuse before anything changes.
    if (data == nullptr || len <= unsigned(PKG_HEADER_SIZE))
        return -3;
    std::memcpy(fm_head, data, sizeof fm_head);
    if (!is_package_format_ok(data))
        return -3;
    std::memcpy(fm_header, data, sizeof fm_header);
    const uint32_t old_len = fm_len;
    fm_len = len - PKG_HEADER_SIZE;
    std::memcpy(fm_buf, data + PKG_HEADER_SIZE, fm_len);
    // Nothing of a longer earlier package stays behind the new one.
    if (old_len > fm_len)
        std::memset(fm_buf + fm_len, 0, old_len - fm_len);

    const PackageTexts texts = decode_package_texts(data);
    fm_product = QString::fromLocal8Bit(texts.product);
    const QString date_text = QString::fromLocal8Bit(texts.date_text);
    fm_desc = describe_package(fm_product, texts, date_text, QLatin1String(" "));

    const PackageStamps stamps = decode_package_stamps(data);
    fm_ver = stamps.ver;
    fm_date = stamps.date;
    fm_time = stamps.time;
    fm_stamp = stamps.stamp;

    std::memset(fm_date_text, 0, sizeof fm_date_text);
    std::memcpy(fm_date_text, texts.date_text.constData(), size_t(texts.date_text.size()));

    fm_block_num = uint16_t((fm_len + FM_BLOCK_SIZE - 1) / FM_BLOCK_SIZE);
    fm_block_pkts = FM_BLOCK_PKTS;
    fm_pkt_num = uint16_t(FM_BLOCK_PKTS * fm_block_num);
    fm_block_size = FM_BLOCK_SIZE;
    return 0;
}
