/*
 * Builds and tears down the engine, and keeps the image area zero beyond fm_len: storage starts
 * zero-filled, and clearing wipes the loaded bytes.
 */
#include "usbhid.h"

#include <cstdlib>
#include <cstring>

// fm_buf is not set here: its zeros come from operator new, so an engine on the stack would start
// with garbage there.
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
}

void *UsbHid::operator new(std::size_t size) noexcept
{
    // As this operator is noexcept, a null makes the new expression skip the constructor and yield
    // null.
    return std::calloc(1, size);
}

void UsbHid::operator delete(void *p) noexcept
{
    std::free(p);
}

UsbHid::~UsbHid()
{
    // Closed before release_library, which may call hid_exit.
    hid_close(hidHandle);
    hidHandle = nullptr;
    release_library();
}

// Only the loaded bytes can be non-zero, so only they are cleared.
void UsbHid::clear_image_area()
{
    // Needs the old fm_len, so it comes before the reset below; with zero there, nothing would be
    // wiped.
    std::memset(fm_buf, 0, fm_len < FM_BUF_SIZE ? fm_len : FM_BUF_SIZE);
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
