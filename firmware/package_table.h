// The packages the program carries, read from the embedded resources into
// a fixed table of descriptors. The window keeps one such table; a terminal
// command reads its own.
#pragma once

#include "fm_typedef.h"

#include <QString>

class UsbHid;

// The most packages a table holds.
constexpr int FM_TABLE_SIZE = 100;

namespace catalogue {

// Reads every intact package under ":/fms", largest first, into table (at
// most capacity of them) and returns how many it holds. The engine decodes
// the headers; it keeps nothing of them.
int load(fm_typedef *table, int capacity, UsbHid &engine);
// 1 when the package at path is intact and now described by *fm, -1 when
// it cannot be read or is damaged (fm then owns no data).
int read_package(const QString &path, fm_typedef *fm, UsbHid &engine);
// The package for a product, ignoring letter case; null when none.
fm_typedef *find(fm_typedef *table, int count, const QString &product);
// Frees the packages' bytes.
void release(fm_typedef *table, int count);

} // namespace catalogue
