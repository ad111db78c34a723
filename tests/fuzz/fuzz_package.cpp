// fuzz_package: any bytes as a firmware package, through every reader of
// one: the catalogue's file read with its checksum test, the descriptor
// header decoder, and the transfer loader with both header layouts.
// Besides the sanitizers it checks that a refused package changes nothing
// in the engine and that an accepted one is taken whole.
#include "dfu_builder.h"
#include "shipped_packages.h"
#include "fm_typedef.h"
#include "gui_helpers.h"
#include "package_header.h"
#include "packet.h"
#include "usbhid.h"
#include "widget.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_package: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// Every fm_ member of the engine except the image area itself.
struct LoadedState {
    uint8_t head[28];
    uint8_t header[76];
    char date_text[128];
    QString desc;
    QString product;
    uint32_t date, time, len;
    uint16_t ver, pkt_num, block_size, block_num, block_pkts;
    uint64_t stamp;

    explicit LoadedState(const UsbHid &h)
        : desc(h.fm_desc), product(h.fm_product), date(h.fm_date), time(h.fm_time), len(h.fm_len),
          ver(h.fm_ver), pkt_num(h.fm_pkt_num), block_size(h.fm_block_size), block_num(h.fm_block_num),
          block_pkts(h.fm_block_pkts), stamp(h.fm_stamp)
    {
        std::memcpy(head, h.fm_head, sizeof head);
        std::memcpy(header, h.fm_header, sizeof header);
        std::memcpy(date_text, h.fm_date_text, sizeof date_text);
    }

    bool same_but_head(const LoadedState &o) const
    {
        return std::memcmp(header, o.header, sizeof header) == 0
               && std::memcmp(date_text, o.date_text, sizeof date_text) == 0 && desc == o.desc
               && product == o.product && date == o.date && time == o.time && len == o.len && ver == o.ver
               && pkt_num == o.pkt_num && block_size == o.block_size && block_num == o.block_num
               && block_pkts == o.block_pkts && stamp == o.stamp;
    }

    bool same(const LoadedState &o) const
    {
        return same_but_head(o) && std::memcmp(head, o.head, sizeof head) == 0;
    }

    void restore(UsbHid &h) const
    {
        std::memcpy(h.fm_head, head, sizeof head);
        std::memcpy(h.fm_header, header, sizeof header);
        std::memcpy(h.fm_date_text, date_text, sizeof date_text);
        h.fm_desc = desc;
        h.fm_product = product;
        h.fm_date = date;
        h.fm_time = time;
        h.fm_len = len;
        h.fm_ver = ver;
        h.fm_pkt_num = pkt_num;
        h.fm_block_size = block_size;
        h.fm_block_num = block_num;
        h.fm_block_pkts = block_pkts;
        h.fm_stamp = stamp;
    }
};

struct Harness {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<Widget> window;      // owner of the catalogue reader
    std::unique_ptr<UsbHid> engine;      // the transfer loader's engine
    std::unique_ptr<LoadedState> loaded; // what it holds between inputs
    std::vector<uint8_t> image;          // and its image area
    QTemporaryDir dir;
    QString path;
    QByteArray native_path;

    Harness() : dir(scratch_template()) {}

    // Memory-backed where there is such a folder: one file write per input.
    static QString scratch_template()
    {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return base + QStringLiteral("/fuzz_package-XXXXXX");
    }
};

Harness *harness = nullptr;
int app_argc = 1;
char app_name[] = "fuzz_package";
char *app_argv[] = {app_name, nullptr};

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

bool load_payload(UsbHid &e, int seed, int len)
{
    QByteArray pkg = build_dfu(shipped_packages().at(0).header, pseudo_random_payload(quint32(seed), len));
    return e.file_load(reinterpret_cast<unsigned char *>(pkg.data()), unsigned(pkg.size()), "") == 0;
}

// The engine holds a package loaded over an earlier, longer one: a refused
// load must leave every byte of the image area as it is.
void prepare_engine(Harness &h)
{
    h.engine = std::make_unique<UsbHid>();
    h.engine->w_hidInit();
    check(load_payload(*h.engine, 4, 9000) && load_payload(*h.engine, 5, 2500), "baseline package does not load");
    h.loaded = std::make_unique<LoadedState>(*h.engine);
    h.image.assign(h.engine->fm_buf, h.engine->fm_buf + FM_BUF_SIZE);
}

bool write_file(const QByteArray &path, const uint8_t *data, size_t size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    return done == size;
}

bool text_ends_within(const char *text, size_t field, size_t limit)
{
    return strnlen(text, field) <= limit;
}

// The catalogue's reader on a file holding the bytes.
void catalogue_read(Harness &h, const uint8_t *data, size_t size)
{
    check(write_file(h.native_path, data, size), "cannot write the package file");
    fm_typedef fm;
    const int r = h.window->read_fmfile(h.path, &fm);
    const bool intact = is_package_intact(data, uint32_t(size));
    check(r == (intact ? 1 : -1), "catalogue verdict differs from the checksum test");
    if (r < 0) {
        check(fm.data == nullptr, "refused package keeps a buffer");
        return;
    }
    check(fm.data != nullptr && fm.size == size && std::memcmp(fm.data, data, size) == 0,
          "accepted package is not held whole");
    check(text_ends_within(fm.product_text, sizeof fm.product_text, PKG_PRODUCT_LEN)
              && text_ends_within(fm.date_text, sizeof fm.date_text, PKG_DATE_TEXT_MAX),
          "descriptor text runs past its header field");
    delete[] fm.data;
}

// The descriptor decoder straight on the bytes, checksum or not.
void descriptor_header(Harness &h, const uint8_t *data, size_t size)
{
    fm_typedef fm;
    fm.data = const_cast<uint8_t *>(data);
    fm.size = uint32_t(size);
    fm.date = 0xA5A5A5A5u;
    fm.time = 0x5A5A5A5Au;
    fm.ver = 0xA5A5;
    fm.stamp = 0xA5A5A5A55A5A5A5Aull;
    fm.desc = QStringLiteral("kept");
    h.window->usb_hid->load_fm_header(&fm);
    check(text_ends_within(fm.product_text, sizeof fm.product_text, PKG_PRODUCT_LEN)
              && text_ends_within(fm.date_text, sizeof fm.date_text, PKG_DATE_TEXT_MAX),
          "descriptor text runs past its header field");
    const bool decodable = size >= size_t(PKG_HEADER_SIZE) && is_package_format_ok(data);
    if (!decodable) {
        check(fm.product_text[0] == 0 && fm.date_text[0] == 0 && fm.date == 0xA5A5A5A5u
                  && fm.time == 0x5A5A5A5Au && fm.ver == 0xA5A5 && fm.stamp == 0xA5A5A5A55A5A5A5Aull
                  && fm.desc == QLatin1String("kept") && fm.product_name.isEmpty(),
              "undecodable header changed the descriptor");
        return;
    }
    check(fm.stamp == ((uint64_t(fm.date) << 32) | fm.time), "descriptor stamp is not date and time");
}

// The transfer loader against the engine's held package.
void transfer_load(Harness &h, const uint8_t *data, size_t size)
{
    UsbHid &e = *h.engine;
    const int r = e.file_load(const_cast<uint8_t *>(data), unsigned(size), "");
    const LoadedState after(e);
    if (size > FM_BUF_SIZE)
        check(r == -2, "oversized package not refused with -2");
    else if (size <= size_t(PKG_HEADER_SIZE) || !is_package_format_ok(data))
        check(r == -3, "unloadable package not refused with -3");
    else
        check(r == 0, "loadable package refused");

    if (r != 0) {
        // A refused format may leave the first 28 header bytes behind; nothing else.
        check(r == -3 && size > size_t(PKG_HEADER_SIZE) ? after.same_but_head(*h.loaded) : after.same(*h.loaded),
              "refused package changed the engine");
        check(std::memcmp(e.fm_buf, h.image.data(), FM_BUF_SIZE) == 0, "refused package changed the image area");
        std::memcpy(e.fm_head, h.loaded->head, sizeof e.fm_head);
        return;
    }
    const uint32_t len = uint32_t(size) - PKG_HEADER_SIZE;
    check(e.fm_len == len && std::memcmp(e.fm_buf, data + PKG_HEADER_SIZE, len) == 0,
          "payload not taken whole");
    // Past the payload the area reads as zero: nothing of a longer package
    // loaded before stays behind it.
    static const std::vector<uint8_t> zeros(FM_BUF_SIZE);
    check(std::memcmp(e.fm_buf + len, zeros.data(), FM_BUF_SIZE - len) == 0, "image area not zero past the payload");
    check(std::memcmp(e.fm_header, data, PKG_HEADER_SIZE) == 0 && std::memcmp(e.fm_head, data, 28) == 0,
          "header not kept");
    check(e.fm_block_num == (len + FM_BLOCK_SIZE - 1) / FM_BLOCK_SIZE && e.fm_block_num >= 1
              && e.fm_pkt_num == e.fm_block_num * FM_BLOCK_PKTS && e.fm_block_pkts == FM_BLOCK_PKTS
              && e.fm_block_size == FM_BLOCK_SIZE,
          "transfer geometry wrong");
    check(text_ends_within(e.fm_date_text, sizeof e.fm_date_text, PKG_DATE_TEXT_MAX),
          "date-version text runs past its field");
    check(e.fm_stamp == ((uint64_t(e.fm_date) << 32) | e.fm_time), "stamp is not date and time");
    std::memcpy(e.fm_buf, h.image.data(), std::max(len, h.loaded->len));
    h.loaded->restore(e);
}

} // namespace

// The offscreen platform's font set-up keeps two fontconfig blocks that
// only the library itself could free; they are not ours to find.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);   // one debug line per accepted package
    harness = new Harness;
    harness->app = std::make_unique<QApplication>(app_argc, app_argv);
    check(harness->dir.isValid(), "no temporary folder");
    harness->path = harness->dir.filePath(QStringLiteral("package.dfu"));
    harness->native_path = QFile::encodeName(harness->path);
    {
        BoxAnswerer answerer;   // the start-up question
        harness->window = start_window(answerer);
    }
    prepare_engine(*harness);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    catalogue_read(*harness, data, size);
    descriptor_header(*harness, data, size);
    transfer_load(*harness, data, size);
    return 0;
}
