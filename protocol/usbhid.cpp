#include "usbhid.h"

#include <cstring>

UsbHid::UsbHid(QObject *parent)
    : QObject(parent),
      hidHandle(nullptr),
      fm_date(0),
      fm_time(0),
      fm_ver(0),
      dev_fm_stamp(0),
      fm_stamp(0),
      fm_pkt_num(0),
      fm_len(0),
      fm_block_size(0),
      fm_block_num(0),
      fm_block_pkts(0),
      hid_initialized(false)
{
    std::memset(hid_pkt, 0, sizeof hid_pkt);
    std::memset(fm_head, 0, sizeof fm_head);
    std::memset(fm_header, 0, sizeof fm_header);
    std::memset(fm_date_text, 0, sizeof fm_date_text);
    // The 2 MiB image area is cleared by w_hidInit, which the window runs
    // right after creating the engine.
}

UsbHid::~UsbHid()
{
    hid_close(hidHandle);
    hidHandle = nullptr;
    hid_exit();
}

void UsbHid::clear_image_area()
{
    std::memset(fm_buf, 0, sizeof fm_buf);
    fm_pkt_num = 0;
    fm_len = 0;
    fm_block_size = 0;
    fm_block_num = 0;
    fm_block_pkts = 0;
}

void UsbHid::debug_trace_log(const QString &text)
{
    // Hook for field diagnostics; the shipped program records nothing.
    Q_UNUSED(text);
}
