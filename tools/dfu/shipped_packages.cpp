#include "shipped_packages.h"

namespace {

ShippedPackage make(const char *file, const char *product, const char *date_text,
                    const char *label, quint32 seed, int payload_len)
{
    ShippedPackage p;
    p.file_name = file;
    p.header.product = product;
    p.header.date_text = date_text;
    p.header.label = label;
    p.seed = seed;
    p.payload_len = payload_len;
    return p;
}

} // namespace

QList<ShippedPackage> shipped_packages()
{
    // The payloads stand in for the lens firmware images: only their length
    // matters to the program, which sends them byte for byte.
    return {
        make("halvex40r.dfu", "Halvex-40R", "202307241440", "V110", 0x40520724u, 113136),
        make("halvex40s.dfu", "Halvex-40s", "202603231558", "V11", 0x40530323u, 194032),
    };
}

QByteArray build_shipped_package(const ShippedPackage &p)
{
    return build_dfu(p.header, pseudo_random_payload(p.seed, p.payload_len));
}
