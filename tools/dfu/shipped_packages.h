// The two packages that the program carries under ":/fms", described once
// so that the generator and the tests build exactly the same bytes.
#pragma once

#include "dfu_builder.h"

#include <QList>

struct ShippedPackage {
    QByteArray file_name;   // as stored in resources/fms
    DfuHeader header;
    quint32 seed = 0;       // of pseudo_random_payload
    int payload_len = 0;
};

// halvex40r.dfu and halvex40s.dfu, in that order.
QList<ShippedPackage> shipped_packages();

QByteArray build_shipped_package(const ShippedPackage &p);
