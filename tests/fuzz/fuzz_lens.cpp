// fuzz_lens: a hostile lens on the simulated HID layer, driven by the
// input, taken through the identification pass, the path check, every lens
// command and a whole transfer job of a small package. The engine runs in
// the fuzzing thread on a virtual clock, so its pauses cost nothing.
#include "dfu_builder.h"
#include "fake_clock.h"
#include "hostile_lens.h"
#include "package_header.h"
#include "packet.h"
#include "shipped_packages.h"
#include "usbhid.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned short LENS_VID = 0x0250;
constexpr unsigned short LENS_PID = 0x0251;
constexpr int MAX_LENSES = 64;
constexpr int MAX_PAYLOAD = 3 * FM_BLOCK_SIZE;   // at most three blocks: an input stays cheap
constexpr int MAX_COMMANDS = 12;

const QStringList LAST_WORDS = {
    QStringLiteral("ok"), QStringLiteral("hidHandle is NULL"), QStringLiteral("usb device no ack!"),
    QStringLiteral("usb driver err, read!"), QStringLiteral("usb driver err, write!"),
    QStringLiteral("firmware updat fail"),
};

struct Word {
    QString text;
    int percent;
};

UsbHid *engine = nullptr;
std::vector<Word> words;
// FUZZ_LENS_TRACE=1 prints what each input did, for reading a seed or a crash.
const bool trace = std::getenv("FUZZ_LENS_TRACE") != nullptr;

// A package of the Halvex-40R header with a payload of 1 to 3072 bytes,
// cut from one built at start: the loader reads neither the checksum nor
// the length field, and building a package per input costs more than the
// rest of the harness.
QByteArray full_package;

uint32_t load_package(FuzzInput &in, HostileLens &lens)
{
    const int payload = 1 + in.u16() % MAX_PAYLOAD;
    QByteArray pkg = full_package.left(PKG_HEADER_SIZE + payload);
    pkg[PKG_HEADER_SIZE] = char(in.u8());
    fuzz_check(engine->file_load(reinterpret_cast<unsigned char *>(pkg.data()), unsigned(pkg.size()), "") == 0,
               "the test package does not load");
    lens.loaded(uint32_t(payload));
    return uint32_t(payload);
}

// True when some record lists this path, byte for byte.
bool listed_path(const HostileLens &lens, const QByteArray &path)
{
    for (const simhid::ScriptRecord &r : lens.listed()) {
        if (r.path && QByteArray::fromStdString(*r.path) == path)
            return true;
    }
    return false;
}

void identification_pass(HostileLens &lens)
{
    const int n = engine->w_hidRefresh(LENS_VID, LENS_PID);
    lens.settle();
    if (trace)
        std::fprintf(stderr, "identification: %d of %zu records, path %zu bytes, stamp %016llx\n", n,
                     lens.listed().size(), size_t(engine->dev_path.size()),
                     static_cast<unsigned long long>(engine->dev_fm_stamp));
    fuzz_check(n >= 0 && n <= MAX_LENSES && size_t(n) <= lens.listed().size(), "identification count out of range");
    fuzz_check(engine->hidHandle == nullptr && simhid::open_handles() == 0, "identification left a lens open");
    fuzz_check(n > 0 || engine->dev_path.isEmpty(), "no lens counted but a path recorded");
    fuzz_check(engine->dev_path.isEmpty() || listed_path(lens, engine->dev_path), "recorded path is no record's");
}

void path_check(FuzzInput &in, HostileLens &lens)
{
    const QByteArray path = in.u8() % 4 == 0 ? QByteArray("/dev/hidraw0") : engine->dev_path;
    const bool was_recorded = !engine->dev_path.isEmpty();
    const int n = engine->w_hidRefresh(LENS_VID, LENS_PID, path.constData());
    lens.settle();
    fuzz_check(n >= 0 && size_t(n) <= lens.listed().size(), "path check count out of range");
    fuzz_check(engine->hidHandle == nullptr && simhid::open_handles() == 0, "path check opened a lens");
    fuzz_check(n > 0 || engine->dev_path.isEmpty(), "path check kept a path it did not find");
    fuzz_check(n == 0 || !was_recorded || !engine->dev_path.isEmpty(), "path check lost a listed path");
}

bool open_lens(FuzzInput &in)
{
    if (engine->hidHandle != nullptr)
        return true;
    if (in.u8() % 2 == 0 && !engine->dev_path.isEmpty())
        return engine->w_hidOpenPath(engine->dev_path.constData()) == 0;
    return engine->w_hidOpen(LENS_VID, LENS_PID, nullptr) == 0;
}

// True when a listed record at `path` passes the maker test and names the
// loaded package's product, both ignoring case.
bool record_for_package(const HostileLens &lens, const std::string &path)
{
    for (const simhid::ScriptRecord &r : lens.listed()) {
        if (r.path && *r.path == path && r.manufacturer && r.product
            && QString::fromStdWString(*r.manufacturer).toUpper() == QLatin1String("VORDANE")
            && QString::fromStdWString(*r.product).toUpper() == engine->fm_product.toUpper())
            return true;
    }
    return false;
}

// As the Update click opens the lens: from a closed handle, through the
// opener that picks the record by the package's product and the recorded
// path. Whatever it opens, the job's data packets go to: it must be a record
// of the package's maker and product.
bool open_for_update(HostileLens &lens)
{
    if (engine->hidHandle != nullptr) {
        hid_close(engine->hidHandle);
        engine->hidHandle = nullptr;
        lens.settle();
    }
    simhid::clear_calls();
    const bool opened = engine->w_hidOpenLens(LENS_VID, LENS_PID, engine->fm_product, engine->dev_path) == 0;
    const std::vector<simhid::Call> opens = simhid::calls_of("hid_open_path");
    fuzz_check(simhid::calls_of("hid_open").empty() && opens.size() <= 1, "Update opened by ids or twice");
    fuzz_check(!opened || (opens.size() == 1 && record_for_package(lens, opens[0].arg)),
               "Update opened a record of another maker or product than the package's");
    return opened;
}

// After a transport failure the lens is closed and the image area cleared.
void check_closed(HostileLens &lens)
{
    fuzz_check(engine->hidHandle == nullptr && simhid::open_handles() == 0, "a failed exchange left a handle");
    lens.settle();
    fuzz_check(image_area_cleared(*engine, MAX_PAYLOAD), "a failed exchange left the image area");
}

void one_command(FuzzInput &in, HostileLens &lens)
{
    const uint8_t op = in.u8();
    if (op % 7 == 6) {   // a fresh package, as the Update click loads one
        load_package(in, lens);
        return;
    }
    if (!open_lens(in)) {
        lens.settle();
        return;
    }
    int r = 0;
    switch (op % 7) {
    case 0:
        r = engine->get_product_info();
        fuzz_check(r <= 0 && r >= -4, "product info result out of range");
        fuzz_check(r == 0 || engine->dev_fm_stamp == 0, "a failed product info left a stamp");
        fuzz_check(engine->dev_fm_stamp == 0
                       || is_lens_stamp_valid(uint32_t(engine->dev_fm_stamp >> 32), uint32_t(engine->dev_fm_stamp)),
                   "a stamp with an invalid date or time");
        break;
    case 1:
        r = engine->get_product_hwid_info();
        fuzz_check(r <= 0 && r >= -4, "hardware id result out of range");
        break;
    case 2:
        r = engine->connect_product();
        fuzz_check(r <= 0 && r >= -3, "connect result out of range");
        break;
    case 3:
        r = engine->disconnect_product();
        fuzz_check(r <= 0 && r >= -5 && r != -4, "disconnect result out of range");
        break;
    case 4: {
        std::vector<uint8_t> pkt = in.bytes(HID_PKT_LEN);
        uint8_t reply[HID_PKT_LEN];
        std::memset(reply, 0xA5, sizeof reply);
        lens.set_any_packet(true);
        const int n = engine->send_and_read_packet(pkt.data(), HID_PKT_LEN, reply);
        lens.set_any_packet(false);
        fuzz_check(n == -1 || n == -3 || (n > 0 && n <= HID_PKT_LEN), "send-and-read result out of range");
        fuzz_check(n > 0 || (reply[0] == 0xA5 && reply[63] == 0xA5), "no reply but the buffer was written");
        // A failed read leaves the lens open; only a failed write closes it.
        r = n == -1 && engine->hidHandle == nullptr ? -1 : 0;
        break;
    }
    default:
        engine->w_hidClose();
        r = -1;
        break;
    }
    if (trace)
        std::fprintf(stderr, "command %d: %d\n", op % 7, r);
    if (r == -1 || r == -2)
        check_closed(lens);
    lens.settle();
}

void transfer_job(FuzzInput &in, HostileLens &lens)
{
    const uint8_t how = in.u8();
    if (how % 8 != 7)   // now and then the job finds the image area empty
        load_package(in, lens);
    const bool opened = open_for_update(lens);
    // The longest a job may pause, from its attempt counts: connect, each
    // block's acknowledgement, the pause before finish, finish, disconnect.
    const uint64_t most_ms = 1 + 100 * 10 + uint64_t(engine->fm_block_num) * 500 * 2 + 1000 + 50 * 10 + 100 * 10;
    const uint64_t slept_before = fake_clock_slept_ns();
    words.clear();
    engine->hidLoadSlot(QStringLiteral("start"));
    lens.settle();
    const uint64_t slept_ms = (fake_clock_slept_ns() - slept_before) / 1000000u;
    fuzz_check(slept_ms <= most_ms, "the job paused longer than its attempt counts allow");

    fuzz_check(!words.empty(), "the job said nothing");
    int last = 0;
    for (const Word &w : words)
        last += LAST_WORDS.contains(w.text) ? 1 : 0;
    fuzz_check(last == 1 && LAST_WORDS.contains(words.back().text), "the job did not end with exactly one last word");
    const Word &end = words.back();
    if (trace)
        std::fprintf(stderr, "job: %s %d after %zu words\n", qPrintable(end.text), end.percent, words.size());
    if (!opened) {
        fuzz_check(words.size() == 1 && end.text == QLatin1String("hidHandle is NULL"), "a job without a lens ran");
        return;
    }
    fuzz_check(words.front().text == QLatin1String("start") && words.front().percent == 0, "the job did not start");
    int percent = -1;
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        fuzz_check(words[i].text == QLatin1String("loading") && words[i].percent > percent
                       && words[i].percent <= 100,
                   "progress out of order");
        percent = words[i].percent;
    }
    if (end.text == QLatin1String("ok"))
        fuzz_check(end.percent == 0 && percent == 100 && engine->hidHandle != nullptr && slept_ms >= 1000,
                   "an ok job did not finish");
    else if (end.percent == -1 || end.percent == -2)
        check_closed(lens);
    else
        fuzz_check(engine->hidHandle != nullptr, "a lens-side failure closed the lens");
}

// The engine lives for the whole run; each input starts it as w_hidInit
// leaves it. Only loads write to the image area, and only to its first
// MAX_PAYLOAD bytes, so clearing those is enough.
void fresh_engine()
{
    simhid::reset();
    fuzz_check(hid_init() == 0, "no HID library");
    engine->hid_initialized = true;
    std::memset(engine->fm_buf, 0, MAX_PAYLOAD);
    engine->fm_len = 0;
    engine->fm_pkt_num = 0;
    engine->fm_block_size = 0;
    engine->fm_block_num = 0;
    engine->fm_block_pkts = 0;
    engine->dev_fm_stamp = 0;
}

// Everything an input allocated is released by its end: libFuzzer looks
// for leaks whenever an input leaves more allocations than it found.
void release_input()
{
    simhid::set_script(nullptr);
    simhid::reset();
    words = {};
    engine->dev_path = QByteArray();
    engine->dev_seen_path = QByteArray();
    engine->dev_serial = QString();
    engine->dev_product = QString();
    engine->fm_product = QString();
    engine->fm_desc = QString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    engine = new UsbHid;
    full_package = build_dfu(shipped_packages().at(0).header, pseudo_random_payload(7, MAX_PAYLOAD));
    QObject::connect(engine, &UsbHid::hidLoadEndSignal,
                     [](const QString &w, int p) { words.push_back({w, p}); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fake_clock_start();
    FuzzInput in(data, size);
    fresh_engine();
    HostileLens lens(in, *engine);
    simhid::set_script(&lens);

    load_package(in, lens);
    identification_pass(lens);
    path_check(in, lens);
    const int commands = in.u8() % (MAX_COMMANDS + 1);
    for (int i = 0; i < commands; ++i)
        one_command(in, lens);
    transfer_job(in, lens);

    // A lens left open by the job is closed without a close-reset: those
    // were checked above, and this one would only clear 2 MiB again.
    hid_close(engine->hidHandle);
    engine->hidHandle = nullptr;
    lens.settle();
    fuzz_check(simhid::open_handles() == 0, "a handle is still open at the end");
    release_input();
    return 0;
}
