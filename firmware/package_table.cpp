#include "package_table.h"

#include "package_header.h"
#include "usbhid.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <cstdint>

namespace catalogue {

int load(fm_typedef *table, int capacity, UsbHid &engine)
{
    int count = 0;
    const QDir dir(QStringLiteral(":/fms"));
    if (!dir.exists())
        return 0;

    // The name filter "*.dfu" by hand: QDir's wildcard filter compiles a
    // regular expression, which alone keeps half a MiB of PCRE2 resident.
    const QStringList names = dir.entryList(QDir::Files, QDir::Size);
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".dfu"), Qt::CaseInsensitive))
            continue;
        // The table is fixed; packages beyond it are left out.
        if (count >= capacity) {
            qDebug().noquote() << "package table full, skipped:" << name;
            continue;
        }
        if (read_package(QStringLiteral(":/fms/") + name, &table[count], engine) > 0)
            ++count;
    }
    return count;
}

int read_package(const QString &path, fm_typedef *fm, UsbHid &engine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 length = file.size();
    if (length < 0 || length > qint64(UINT32_MAX))
        return -1;

    fm->size = uint32_t(length);
    fm->data = new uint8_t[fm->size];
    const qint64 n = file.read(reinterpret_cast<char *>(fm->data), length);
    file.close();

    // A short read would leave bytes in the buffer that the checksum never
    // covered; a package shorter than its header is refused too.
    if (n != length || !is_package_intact(fm->data, uint32_t(n))) {
        delete[] fm->data;
        fm->data = nullptr;
        return -1;
    }

    engine.load_fm_header(fm);
    qDebug().noquote() << "product:" << fm->product_text << "ver" << fm->date_text << "date:"
                       << QStringLiteral("%1-%2").arg(fm->date, 0, 16).arg(fm->time >> 16, 0, 16)
                       << fm->extra_text;
    return 1;
}

fm_typedef *find(fm_typedef *table, int count, const QString &product)
{
    const QString key = product.toUpper();
    for (int i = 0; i < count; ++i) {
        if (table[i].product_name.toUpper() == key)
            return &table[i];
    }
    return nullptr;
}

void release(fm_typedef *table, int count)
{
    for (int i = 0; i < count; ++i) {
        if (table[i].data != nullptr) {
            delete[] table[i].data;
            table[i].data = nullptr;
            table[i].size = 0;
        }
    }
}

} // namespace catalogue
