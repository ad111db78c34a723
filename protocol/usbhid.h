// The device and transfer engine: the one open lens handle, what discovery
// learned about the lens, and the loaded firmware image with its transfer
// parameters. Its operations live in the files of the subsystem they belong
// to (device/, protocol/, firmware/).
#pragma once

#include "identified_lens.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstring>
#include <cstdint>

#include <hidapi.h>

struct fm_typedef;

constexpr uint32_t FM_BUF_SIZE = 0x200000;  // 2 MiB image area

class UsbHid : public QObject
{
    Q_OBJECT

public:
    explicit UsbHid(QObject *parent = nullptr);
    ~UsbHid() override;

    // Zero-filled storage, so the image area starts cleared without its
    // 2 MiB being written: the pages stay untouched until a package is
    // loaded into them. It gives null when memory is short. The placement
    // form, which Qt's meta-type system may use, clears what it is given.
    static void *operator new(std::size_t size) noexcept;
    static void operator delete(void *p) noexcept;
    static void *operator new(std::size_t size, void *where) noexcept { return std::memset(where, 0, size); }

    // HID transport (device/hid_transport.cpp)
    int w_hidInit();
    int w_hidExit();
    int w_hidOpen(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial);
    int w_hidOpenPath(const char *path);
    void w_hidClose();

    // Discovery (device/discovery.cpp)
    // Lenses at the paths in leave_alone (being written by another engine),
    // and with only_serial set those that give another serial number, are
    // neither opened nor listed.
    int w_hidIdentify(unsigned short vendor_id, unsigned short product_id, QList<IdentifiedLens> *lenses,
                      const QList<QByteArray> &leave_alone = {}, const QString *only_serial = nullptr);
    // The listed lenses as the system describes them (path, product, serial
    // number), none of them opened.
    int w_hidList(unsigned short vendor_id, unsigned short product_id, QList<IdentifiedLens> *lenses);
    int w_hidRefresh(unsigned short vendor_id, unsigned short product_id);
    int w_hidRefresh(unsigned short vendor_id, unsigned short product_id, const char *path);
    int w_hidOpenLens(unsigned short vendor_id, unsigned short product_id, const QString &product,
                      const QByteArray &path);
    bool w_hidOpenedLens(IdentifiedLens *lens);
    bool is_listed_lens(const IdentifiedLens &listed);

    // Lens commands (protocol/lens_commands.cpp)
    int connect_product();
    int disconnect_product();
    int get_product_info();
    int get_product_hwid_info();
    int send_and_read_packet(const uint8_t *data, int len, uint8_t *reply);

    // Transfer (protocol/transfer_worker.cpp)
    int updata_product(unsigned char *block, int index);

    // Packages (firmware/package_loader.cpp, firmware/descriptor_header.cpp)
    int file_load(unsigned char *data, unsigned int len, const char *name);
    void load_fm_header(fm_typedef *fm);

signals:
    void hidLoadEndSignal(const QString &result, int percent);

public slots:
    void hidLoadSlot(const QString &word);

public:
    uint8_t hid_pkt[64];
    uint8_t fm_head[28];
    uint8_t fm_header[76];
    hid_device *hidHandle;
    QString fm_desc;
    QString dev_product;
    // Platform path of the recorded lens, empty when none. Kept whole in a
    // growable string: hidapi back-ends do not bound the length of a path.
    QByteArray dev_path;
    // The record that the window describes, from the last identification
    // that found a lens: its path (also in dev_path only when its query
    // answered) and serial number, which tell this lens from another one.
    QByteArray dev_seen_path;
    QString dev_serial;
    // Why the identification pass could not open a listed lens, in the
    // system's words; empty unless the last pass found lenses and opened none.
    QString open_error;
    char fm_date_text[128];
    uint32_t fm_date;
    uint32_t fm_time;
    uint16_t fm_ver;
    uint64_t dev_fm_stamp;
    uint64_t fm_stamp;
    QString fm_product;
    // Firmware image area: fm_buf and the five transfer fields after it.
    // Every byte of fm_buf from fm_len on is zero.
    uint8_t fm_buf[FM_BUF_SIZE];
    uint16_t fm_pkt_num;
    uint32_t fm_len;
    uint16_t fm_block_size;
    uint16_t fm_block_num;
    uint16_t fm_block_pkts;
    bool hid_initialized;

private:
    // Lets the HID library go, with hid_exit once no other engine uses it.
    int release_library();
    void clear_image_area();
    void forget_lens();
    unsigned char *block_at(uint32_t i, unsigned char *spare);
    void close_reset();
    int write_packet(const uint8_t *pkt);
    void discard_waiting_reports();
    int poll_reply(uint8_t *reply, int attempts, int pause_ms, bool pause_before);
    int await_reply(uint8_t *reply, int attempts, int pause_ms, bool pause_before);
    void debug_trace_log(const QString &text);
};
