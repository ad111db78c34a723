// Decodes a catalogue descriptor's package header into its texts and stamps.
#include "usbhid.h"
#include "fm_typedef.h"
#include "package_header.h"

#include <cstring>

// Fills a descriptor from the package bytes its data and size already give: first the texts, then
// the display line made from them, then version and stamps.
void UsbHid::load_fm_header(fm_typedef *fm)
{
    // Cleared before the check, so a refused package leaves both texts empty while the later
    // members keep what they had.
    std::memset(fm->product_text, 0, sizeof fm->product_text);
    std::memset(fm->date_text, 0, sizeof fm->date_text);
    if (fm->data == nullptr || fm->size < uint32_t(PKG_HEADER_SIZE) || !is_package_format_ok(fm->data))
        return;
    const PackageTexts texts = decode_package_texts(fm->data);
    // At most 32 bytes without a NUL; the zeros set above end the text.
    std::memcpy(fm->product_text, texts.product.constData(), size_t(texts.product.size()));
    std::memcpy(fm->date_text, texts.date_text.constData(), size_t(texts.date_text.size()));
    fm->product_name = QString::fromUtf8(texts.product);
    const QString date_text = QString::fromUtf8(texts.date_text);
    fm->desc = describe_package(fm->product_name, texts, date_text, QLatin1String("  "));
    const PackageStamps stamps = decode_package_stamps(fm->data);
    fm->ver = stamps.ver;
    fm->date = stamps.date;
    fm->time = stamps.time;
    fm->stamp = stamps.stamp;
}
