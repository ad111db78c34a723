// The window's catalogue of the firmware packages the program carries: read
// once from the embedded resources into its fixed table of descriptors.
#include "widget.h"

#include "package_table.h"

int Widget::load_fm_from_resources()
{
    fm_count = catalogue::load(fm_table, FM_TABLE_SIZE, *usb_hid);
    return fm_count;
}

int Widget::read_fmfile(const QString &path, fm_typedef *fm)
{
    return catalogue::read_package(path, fm, *usb_hid);
}

fm_typedef *Widget::get_fm_ptr(const QString &product)
{
    return catalogue::find(fm_table, fm_count, product);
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
        show_ready_for_lens();
        fm_loaded = true;
    }
}

void Widget::release_catalogue()
{
    catalogue::release(fm_table, fm_count);
}
