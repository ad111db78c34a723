// What the identification pass learned about one attached lens.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct IdentifiedLens {
    QByteArray path;
    QString product;
    QString serial;
    // Whether it could be opened and queried; the system's reason if not.
    bool was_opened = false;
    QString open_error;
    // The product-info query's result: 0 answered, -1 write failed, -2 read
    // failed, -3 no reply, -4 a garbled reply.
    int query = 0;
    // The firmware stamp the lens reported; 0 when it gave none.
    uint64_t stamp = 0;

    bool opened() const { return was_opened; }
    // A lens that answered without a valid stamp (a date that is not
    // decimal digits) cannot be compared with a package either.
    bool readable() const { return opened() && query == 0 && stamp != 0; }
};
