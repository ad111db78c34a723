// The catalogue of firmware packages the program carries: read once from
// the embedded resources into the window's fixed table of descriptors.
#include "widget.h"
#include "ui_widget.h"

#include "package_header.h"
#include "texts.h"
#include "usbhid.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <cstdint>

int Widget::load_fm_from_resources()
{
    fm_count = 0;
    const QDir dir(QStringLiteral(":/fms"));
    if (!dir.exists())
        return 0;

    const QStringList names = dir.entryList(QStringList{QStringLiteral("*.dfu")}, QDir::Files, QDir::Size);
    for (const QString &name : names) {
        // The table is fixed; packages beyond it are left out.
        if (fm_count >= FM_TABLE_SIZE) {
            qDebug().noquote() << "package table full, skipped:" << name;
            continue;
        }
        if (read_fmfile(QStringLiteral(":/fms/") + name, &fm_table[fm_count]) > 0)
            ++fm_count;
    }
    return fm_count;
}

int Widget::read_fmfile(const QString &path, fm_typedef *fm)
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

    usb_hid->load_fm_header(fm);
    qDebug().noquote() << "product:" << fm->product_text << "ver" << fm->date_text << "date:"
                       << QStringLiteral("%1-%2").arg(fm->date, 0, 16).arg(fm->time >> 16, 0, 16)
                       << fm->extra_text;
    return 1;
}

fm_typedef *Widget::get_fm_ptr(const QString &product)
{
    const QString key = product.toUpper();
    for (int i = 0; i < fm_count; ++i) {
        if (fm_table[i].product_name.toUpper() == key)
            return &fm_table[i];
    }
    return nullptr;
}

QString Widget::get_fm_info()
{
    QString info;
    for (int i = 0; i < fm_count; ++i)
        info += QStringLiteral("\r\n%1\t%2").arg(fm_table[i].desc, fm_table[i].notes);
    return info;
}

void Widget::start_catalogue()
{
    fm_count = load_fm_from_resources();
    if (fm_count > 0) {
        // A hint for a refused lens may already cover the line: the text
        // then waits beneath it, for when the hint goes.
        if (open_hint.isEmpty())
            ui->label_result->show_text(pick(texts::connect_lens_first, is_english));
        else
            result_before_hint = pick(texts::connect_lens_first, is_english);
        ui->progressBar->setValue(0);
        fm_loaded = true;
    }
}

void Widget::release_catalogue()
{
    for (int i = 0; i < fm_count; ++i) {
        if (fm_table[i].data != nullptr) {
            delete[] fm_table[i].data;
            fm_table[i].data = nullptr;
            fm_table[i].size = 0;
        }
    }
}
