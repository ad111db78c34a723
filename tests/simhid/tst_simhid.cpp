// The simulated HID layer through hidapi's own C API, as the engine sees it.
#include "host_packets.h"
#include "packet.h"
#include "simhid.h"

#include <hidapi.h>

#include <QtTest>
#include <chrono>
#include <thread>

namespace {

// An empty path leaves the naming to the bus, which then uses "sim:<id>".
simhid::DeviceConfig config_with(const std::wstring &serial, const std::string &path = {})
{
    simhid::DeviceConfig s;
    s.serial = serial;
    s.path = path;
    return s;
}

// Writes one request the way the engine does: 65 bytes, report id 0 first.
int write_request(hid_device *h, uint8_t cmd)
{
    const auto pkt = vlens_host::simple_packet(cmd);
    uint8_t buf[HID_REPORT_LEN] = {};
    std::memcpy(buf + 1, pkt.data(), pkt.size());
    return hid_write(h, buf, sizeof buf);
}

// Only reads the list; the caller still has to free it.
QStringList paths_of(hid_device_info *list)
{
    QStringList out;
    for (; list != nullptr; list = list->next)
        out << QString::fromUtf8(list->path);
    return out;
}

} // namespace

// Each test starts from an empty bus, so device ids count from 1 again and the tests can write
// "sim:1" or lens(1) outright. Most of them drive the layer through hidapi calls and then check
// the call log or the lens behind the device.
class TestSimHid : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row, so faults and log entries
    // never carry over from one row to the next.
    void init() { simhid::reset(); }
    void cleanupTestCase() { simhid::reset(); }

    void initAndExit();
    void enumeration_data();
    void enumeration();
    void openRules_data();
    void openRules();
    void exchange();
    void shortReply();
    void replyDelay();
    void unplugAfterWrites();
    void unplugWakesBlockingRead();
    void failingWriteOrReadKeepsDevice();
    void staleHandleAfterReset();
    void stringsAndInfo();
    void scriptedDevice();
};

// Initialisation is a state, not a count: two hid_init calls are undone by one hid_exit. The
// second half checks that the implicit initialisation obeys the same fault.
void TestSimHid::initAndExit()
{
    simhid::plug({});
    QVERIFY(!simhid::initialised());
    QCOMPARE(hid_init(), 0);
    QCOMPARE(hid_init(), 0);
    QVERIFY(simhid::initialised());
    QCOMPARE(hid_exit(), 0);
    QVERIFY(!simhid::initialised());

    simhid::set_init_fails(true);
    QCOMPARE(hid_init(), -1);
    QVERIFY(!simhid::initialised());
    // hidapi initialises itself on first use, so a failing init fails these too.
    QVERIFY(hid_enumerate(0, 0) == nullptr);
    QVERIFY(hid_open(0x0250, 0x0251, nullptr) == nullptr);
    // Two successful calls and one failed one. The enumerate and open above tried to initialise
    // too, but that must not show up as hid_init calls in the log.
    QCOMPARE(simhid::calls_of("hid_init").size(), size_t(3));
    QCOMPARE(simhid::calls_of("hid_init").back().result, -1);

    simhid::set_init_fails(false);
    // With the fault cleared, enumerating alone brings the library up, without another hid_init.
    hid_device_info *list = hid_enumerate(0, 0);
    QVERIFY(list != nullptr);
    QVERIFY(simhid::initialised());
    hid_free_enumeration(list);
}

// An id of 0 matches anything. The test plugs four devices, but the fourth is unplugged at once
// and so appears in no row. The third has no path of its own and is named after its id, hence
// "sim:3" although the second one is not called "sim:2".
void TestSimHid::enumeration_data()
{
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("lens ids") << 0x0250 << 0x0251 << QStringList{"sim:1", "/dev/hidraw7"};
    QTest::newRow("any ids") << 0 << 0 << QStringList{"sim:1", "/dev/hidraw7", "sim:3"};
    QTest::newRow("any product of the lens maker") << 0x0250 << 0 << QStringList{"sim:1", "/dev/hidraw7"};
    QTest::newRow("foreign vendor") << 0x1234 << 0 << QStringList{"sim:3"};
    QTest::newRow("nothing") << 0x0250 << 0x9999 << QStringList{};
}

void TestSimHid::enumeration()
{
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QStringList, paths);

    simhid::plug(config_with(L"0001"));
    simhid::DeviceConfig nameless = config_with(L"1070000", "/dev/hidraw7");
    nameless.manufacturer_null = true;
    nameless.product = L"Halvex-40s";
    simhid::plug(nameless);
    simhid::DeviceConfig foreign;
    foreign.vendor_id = 0x1234;
    foreign.product_id = 0x5678;
    foreign.manufacturer = L"ACME";
    simhid::plug(foreign);
    // Leaves a device that the bus knows but must not list, even for the ids that match it.
    simhid::unplug(simhid::plug(config_with(L"0004")));

    hid_device_info *list = hid_enumerate(uint16_t(vid), uint16_t(pid));
    QCOMPARE(paths_of(list), paths);
    // The log holds the record count, so the row without matches expects 0 together with a null
    // list.
    QCOMPARE(simhid::calls_of("hid_enumerate").back().result, int(paths.size()));
    // Ids are logged as four hex digits each, padded with zeros: 0 and 0 become "0000:0000".
    QCOMPARE(simhid::calls_of("hid_enumerate").back().arg, QString::asprintf("%04x:%04x", vid, pid).toStdString());
    for (hid_device_info *r = list; r != nullptr; r = r->next) {
        QCOMPARE(r->interface_number, 0);
        QCOMPARE(r->usage_page, uint16_t(0xFF00));
        QVERIFY(r->serial_number != nullptr && r->product_string != nullptr);
        if (QByteArray(r->path) == "/dev/hidraw7") {
            // A missing manufacturer is a null pointer in the record, not an empty string, so code
            // reading it has to check first.
            QVERIFY(r->manufacturer_string == nullptr);
            QCOMPARE(QString::fromWCharArray(r->serial_number), QString("1070000"));
            QCOMPARE(QString::fromWCharArray(r->product_string), QString("Halvex-40s"));
        } else if (QByteArray(r->path) == "sim:1") {
            QCOMPARE(QString::fromWCharArray(r->manufacturer_string), QString("VORDANE"));
            QCOMPARE(QString::fromWCharArray(r->serial_number), QString("0001"));
            QCOMPARE(QString::fromWCharArray(r->product_string), QString("Halvex-40R"));
            QCOMPARE(r->vendor_id, uint16_t(0x0250));
            QCOMPARE(r->product_id, uint16_t(0x0251));
        }
    }
    hid_free_enumeration(list);
    // Freeing an empty result must be harmless, since an enumeration without matches returns null.
    hid_free_enumeration(nullptr);
}

// The opened column is the id of the device expected to open, or -1 for none. The same number is
// what the log must show as the call's device, so one column checks both.
void TestSimHid::openRules_data()
{
    QTest::addColumn<bool>("byPath");
    QTest::addColumn<int>("vid");
    QTest::addColumn<QString>("arg");  // serial or path; "-" for none
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("opened");

    // Device 1 has the lens ids but another maker; device 2 is the lens.
    QTest::newRow("first with the ids") << false << 0x0250 << "-" << "" << 1;
    QTest::newRow("any ids") << false << 0 << "-" << "" << 1;
    QTest::newRow("by serial") << false << 0x0250 << "0002" << "" << 2;
    QTest::newRow("unknown serial") << false << 0x0250 << "0009" << "" << -1;
    // Opening by ids settles on the first match. If that one refuses, the call fails although
    // device 2 would have opened. An unplugged device is no match at all, so in the next row
    // device 2 is taken.
    QTest::newRow("first refuses: no second try") << false << 0x0250 << "-" << "refuse1" << -1;
    QTest::newRow("first unplugged") << false << 0x0250 << "-" << "unplug1" << 2;
    QTest::newRow("path") << true << 0 << "sim:2" << "" << 2;
    QTest::newRow("unknown path") << true << 0 << "sim:9" << "" << -1;
    QTest::newRow("null path") << true << 0 << "-" << "" << -1;
    QTest::newRow("path refuses") << true << 0 << "sim:2" << "refuse2" << -1;
    QTest::newRow("path unplugged") << true << 0 << "sim:2" << "unplug2" << -1;
}

void TestSimHid::openRules()
{
    QFETCH(bool, byPath);
    QFETCH(int, vid);
    QFETCH(QString, arg);
    QFETCH(QString, fault);
    QFETCH(int, opened);

    simhid::DeviceConfig other = config_with(L"0001");
    other.manufacturer = L"ACME";
    simhid::plug(other);
    simhid::plug(config_with(L"0002"));
    // The last character of the fault is the device id: "refuse1" makes device 1 refuse, "unplug2"
    // removes device 2.
    if (fault.startsWith("refuse"))
        simhid::set_open_fails(fault.right(1).toInt(), true);
    if (fault.startsWith("unplug"))
        simhid::unplug(fault.right(1).toInt());

    const std::wstring wide = arg.toStdWString();
    const QByteArray narrow = arg.toUtf8();
    // A vendor of 0 is paired with a product of 0, so that row really asks for any device; the
    // others ask for the lens product.
    hid_device *h = byPath ? hid_open_path(arg == "-" ? nullptr : narrow.constData())
                           : hid_open(uint16_t(vid), vid == 0 ? 0 : 0x0251, arg == "-" ? nullptr : wide.c_str());
    QCOMPARE(h != nullptr, opened > 0);
    QCOMPARE(simhid::open_handles(), opened > 0 ? 1 : 0);
    // Asking for the open handles is not a hidapi call and leaves no log entry, so the last one is
    // still the open.
    const simhid::Call c = simhid::calls().back();
    QCOMPARE(QString::fromStdString(c.fn), QString(byPath ? "hid_open_path" : "hid_open"));
    // A failed open is logged with device -1, even when a known device refused it.
    QCOMPARE(c.device, opened);
    if (h != nullptr) {
        wchar_t serial[16];
        QCOMPARE(hid_get_serial_number_string(h, serial, 16), 0);
        // The serials were chosen to end in the device id, so "0002" read through the handle
        // proves that device 2 was opened and not just some device.
        QCOMPARE(QString::fromWCharArray(serial), QString("000%1").arg(opened));
    }
    // Rows that expect a failure pass null here, which hid_close has to accept.
    hid_close(h);
    QCOMPARE(simhid::open_handles(), 0);
}

// Follows one request from the write to the reply and then compares three views of it: the
// caller's buffer, the lens's own record and the call log. The four reads return 0, 64, 0 and 0 in
// that order, which is why the log checks below look at reads[1].
void TestSimHid::exchange()
{
    simhid::DeviceConfig s;
    s.lens.date = 0x20230724;
    s.lens.time = 0x14400000;
    const int id = simhid::plug(s);
    hid_device *h = hid_open_path("sim:1");
    QVERIFY(h);
    QCOMPARE(hid_set_nonblocking(h, 1), 0);

    uint8_t buf[64];
    // In non-blocking mode 0 means that nothing has arrived; it is not an error.
    QCOMPARE(hid_read(h, buf, 64), 0);
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), HID_REPORT_LEN);
    // The pause puts a known gap between the write and the read in the log, which the check of
    // t_ms below relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    QCOMPARE(hid_read(h, buf, 64), 64);
    QCOMPARE(buf[0], CMD_PRODUCT_INFO);
    QVERIFY(is_packet_valid(buf, 64));
    // The reply carries date and time as little-endian words at offsets 8 and 12, with the values
    // given to the lens above.
    QCOMPARE(get_le32(buf + 8), 0x20230724u);
    QCOMPARE(get_le32(buf + 12), 0x14400000u);
    QCOMPARE(hid_read(h, buf, 64), 0);

    // A first byte other than 0 is not taken for the report id: the lens
    // gets 65 bytes and does not answer.
    uint8_t numbered[HID_REPORT_LEN] = {CMD_PRODUCT_INFO};
    QCOMPARE(hid_write(h, numbered, sizeof numbered), HID_REPORT_LEN);
    QCOMPARE(hid_read(h, buf, 64), 0);

    const auto &lens = *simhid::lens(id);
    // The lens records the command of the malformed report as well, so there are two entries
    // although only one was answered. The violation is how the two reports can be told apart.
    QCOMPARE(lens.commands(), (std::vector<uint8_t>{CMD_PRODUCT_INFO, CMD_PRODUCT_INFO}));
    QCOMPARE(lens.violations().size(), size_t(1));

    const auto writes = simhid::calls_of("hid_write");
    QCOMPARE(writes.size(), size_t(2));
    QCOMPARE(writes[0].device, id);
    QCOMPARE(writes[0].result, HID_REPORT_LEN);
    QCOMPARE(writes[0].data.size(), size_t(HID_REPORT_LEN));
    QCOMPARE(writes[0].data[0], uint8_t(0));
    QCOMPARE(writes[0].data[1], CMD_PRODUCT_INFO);
    const auto reads = simhid::calls_of("hid_read");
    QCOMPARE(reads.size(), size_t(4));
    QCOMPARE(reads[1].result, 64);
    QVERIFY(std::equal(reads[1].data.begin(), reads[1].data.end(), buf));
    QVERIFY(reads[1].t_ms - writes[0].t_ms >= 25.0);
    const auto all = simhid::calls();
    // Log entries are in call order, so their times may be equal but never go back.
    for (size_t i = 1; i < all.size(); ++i)
        QVERIFY(all[i].t_ms >= all[i - 1].t_ms);

    hid_close(h);
    simhid::clear_calls();
    QVERIFY(simhid::calls().empty());
}

void TestSimHid::shortReply()
{
    const int id = simhid::plug({});
    simhid::lens(id)->faults.short_reply_len = 10;
    hid_device *h = hid_open(0x0250, 0x0251, nullptr);
    hid_set_nonblocking(h, 1);
    uint8_t buf[64];
    // The filler shows which bytes the read touched: after a 10-byte reply, indexes 0 to 9 are new
    // and index 10 still holds 0xEE.
    std::memset(buf, 0xEE, sizeof buf);
    write_request(h, CMD_PRODUCT_INFO);
    QCOMPARE(hid_read(h, buf, 64), 10);
    QCOMPARE(buf[0], CMD_PRODUCT_INFO);
    QCOMPARE(buf[10], uint8_t(0xEE));  // nothing beyond what arrived

    // A reader asking for fewer bytes gets those; the rest of the report is gone.
    simhid::lens(id)->faults.short_reply_len = -1;
    write_request(h, CMD_HWID_INFO);
    QCOMPARE(hid_read(h, buf, 4), 4);
    QCOMPARE(buf[0], CMD_HWID_INFO);
    // The 60 bytes that did not fit are not kept for the next read; a report is handed out once.
    QCOMPARE(hid_read(h, buf, 64), 0);
    hid_close(h);
}

// Polls as the engine would until the delayed reply arrives, then checks from the log that no read
// got it early and none missed it once due. The second half covers reads with a timeout.
void TestSimHid::replyDelay()
{
    simhid::DeviceConfig s;
    s.reply_delay_ms = 300;
    simhid::plug(s);
    hid_device *h = hid_open(0x0250, 0x0251, nullptr);
    hid_set_nonblocking(h, 1);
    uint8_t buf[64];
    write_request(h, CMD_PRODUCT_INFO);
    int got = 0;
    // Up to 500 tries with 10 ms between them, so a reply that never comes fails the test after
    // about five seconds instead of hanging it.
    for (int i = 0; i < 500 && got == 0; ++i) {
        got = hid_read(h, buf, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QCOMPARE(got, 64);
    const double written = simhid::calls_of("hid_write").back().t_ms;
    const auto reads = simhid::calls_of("hid_read");
    // At least one poll must have come back empty, or the delay would not have been tested.
    QVERIFY(reads.size() > 1);
    // Log times are taken a moment after the layer's own clock readings, so
    // allow a millisecond at the boundary.
    for (const auto &r : reads) {
        // Reads with data must lie at 299 ms or later after the write, empty ones before 301 ms.
        if (r.result > 0)
            QVERIFY(r.t_ms >= written + 300 - 1);
        else
            QVERIFY(r.t_ms < written + 300 + 1);
    }

    // A blocking read waits for the reply, a timed one gives up with 0.
    QCOMPARE(hid_read_timeout(h, buf, 64, 20), 0);
    QVERIFY(simhid::calls_of("hid_read_timeout").back().t_ms >= written + 20);
    write_request(h, CMD_HWID_INFO);
    // A timeout of -1 waits without limit even though the handle is in non-blocking mode; that
    // mode only governs plain hid_read.
    QCOMPARE(hid_read_timeout(h, buf, 64, -1), 64);
    QCOMPARE(buf[0], CMD_HWID_INFO);
    QVERIFY(simhid::calls_of("hid_read_timeout").back().t_ms
            >= simhid::calls_of("hid_write").back().t_ms + 300);
    hid_close(h);
}

// The device goes right after the second write. The test then follows what is left: the dead
// handle, the bus without the device, and the same lens after it is plugged back.
void TestSimHid::unplugAfterWrites()
{
    const int id = simhid::plug({});
    hid_device *h = hid_open_path("sim:1");
    hid_set_nonblocking(h, 1);
    simhid::unplug_after_writes(id, 2);
    uint8_t buf[64];
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), HID_REPORT_LEN);
    QCOMPARE(hid_read(h, buf, 64), 64);
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), HID_REPORT_LEN);
    // The second request did reach the lens, but its reply is lost with the device. Reads fail at
    // once, while writes still seem to work for a while.
    QCOMPARE(hid_read(h, buf, 64), -1);
    // As on the real USB stack, the link still takes four reports that the
    // lens never sees; the fifth write fails.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(write_request(h, CMD_PRODUCT_INFO), HID_REPORT_LEN);
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), -1);
    // A write that fails on a dead handle is still logged under the device it belonged to.
    QCOMPARE(simhid::calls_of("hid_write").back().device, id);

    QVERIFY(simhid::lens(id) == nullptr);
    // Only the two writes before the unplug count; the four accepted afterwards and the failed one
    // never got to the lens. It has to be fetched with lens_any, as lens gives null for an
    // unplugged device.
    QCOMPARE(simhid::lens_any(id)->commands().size(), size_t(2));
    QVERIFY(hid_enumerate(0, 0) == nullptr);
    QVERIFY(hid_open_path("sim:1") == nullptr);
    QVERIFY(hid_open(0x0250, 0x0251, nullptr) == nullptr);
    // A handle whose device has gone still counts as open until it is closed, so a leaked one
    // would show up here.
    QCOMPARE(simhid::open_handles(), 1);
    hid_close(h);
    QCOMPARE(simhid::open_handles(), 0);

    // Plugged back, the same lens answers again through a new handle.
    simhid::replug(id);
    hid_device_info *list = hid_enumerate(0x0250, 0x0251);
    QCOMPARE(paths_of(list), QStringList{"sim:1"});
    hid_free_enumeration(list);
    h = hid_open_path("sim:1");
    QVERIFY(h);
    hid_set_nonblocking(h, 1);
    write_request(h, CMD_PRODUCT_INFO);
    QCOMPARE(hid_read(h, buf, 64), 64);
    // The lens keeps its history across the unplug: two commands from before and one from now.
    QCOMPARE(simhid::lens(id)->commands().size(), size_t(3));
    hid_close(h);
}

// Unlike an unplug, these faults hit one call each and leave the handle usable. The handle stays
// in blocking mode, so the reads use a timeout of 0 to poll.
void TestSimHid::failingWriteOrReadKeepsDevice()
{
    const int id = simhid::plug({});
    hid_device *h = hid_open_path("sim:1");
    simhid::fail_write_at(id, 2);
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), HID_REPORT_LEN);
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), -1);
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), HID_REPORT_LEN);
    // The second of the three writes failed before reaching the lens, so it saw two commands and
    // queued two replies.
    QCOMPARE(simhid::lens(id)->commands().size(), size_t(2));

    // Two replies wait; the second one's read fails and that reply is lost.
    uint8_t buf[64];
    simhid::fail_read_at(id, 2);
    QCOMPARE(hid_read_timeout(h, buf, 64, 0), 64);
    QCOMPARE(hid_read_timeout(h, buf, 64, 0), -1);
    QCOMPARE(hid_read_timeout(h, buf, 64, 0), 0);
    // The read fault has been used up, so the next request is answered normally.
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), HID_REPORT_LEN);
    QCOMPARE(hid_read_timeout(h, buf, 64, 0), 64);
    hid_close(h);
}

void TestSimHid::unplugWakesBlockingRead()
{
    const int id = simhid::plug({});
    hid_device *h = hid_open_path("sim:1");
    // Starts at a value that is neither the expected -1 nor a report length, so a result that was
    // never set cannot pass.
    int result = 1;
    std::thread reader([&] {
        uint8_t buf[64];
        result = hid_read(h, buf, 64);  // blocking: nothing was asked
    });
    // Whether the reader is already waiting or not, it must come back with -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    simhid::unplug(id);
    // The join makes it safe to look at result from this thread. If the unplug did not wake the
    // reader, the test would hang here.
    reader.join();
    QCOMPARE(result, -1);
    hid_close(h);
}

// After a reset the new device gets id 1 again, the same id the old handle was opened on. The old
// handle must not reach it, so every call through it has to fail.
void TestSimHid::staleHandleAfterReset()
{
    simhid::plug({});
    hid_device *h = hid_open_path("sim:1");
    QVERIFY(h);
    simhid::reset();
    simhid::plug({});
    QCOMPARE(simhid::open_handles(), 0);
    uint8_t buf[64] = {};
    wchar_t text[8];
    QCOMPARE(write_request(h, CMD_PRODUCT_INFO), -1);
    QCOMPARE(hid_read(h, buf, 64), -1);
    // With no limit on the wait, a stale handle has to be refused before the call starts waiting,
    // or it would never return.
    QCOMPARE(hid_read_timeout(h, buf, 64, -1), -1);
    QCOMPARE(hid_get_product_string(h, text, 8), -1);
    QVERIFY(hid_get_device_info(h) == nullptr);
    // Proves that the write through the old handle did not land in the new lens with the same id.
    QCOMPARE(simhid::lens(1)->commands().size(), size_t(0));
    // Closing a stale or null handle has to be tolerated, since a caller cannot know that the bus
    // was reset.
    hid_close(h);
    hid_close(nullptr);
    QCOMPARE(hid_write(nullptr, buf, 1), -1);
    QCOMPARE(hid_read(nullptr, buf, 64), -1);
}

void TestSimHid::stringsAndInfo()
{
    simhid::DeviceConfig nameless = config_with(L"0042", "/dev/hidraw3");
    nameless.manufacturer_null = true;
    simhid::plug(config_with(L"0041"));
    simhid::plug(nameless);
    hid_device *h = hid_open_path("sim:1");
    hid_device *n = hid_open_path("/dev/hidraw3");

    // Room for four characters and the terminator, so longer texts come back cut: "VORDANE" as
    // "VORD" and "Halvex-40R" as "Halv".
    wchar_t text[5];
    QCOMPARE(hid_get_manufacturer_string(h, text, 5), 0);
    QCOMPARE(QString::fromWCharArray(text), QString("VORD"));
    QCOMPARE(hid_get_product_string(h, text, 5), 0);
    QCOMPARE(QString::fromWCharArray(text), QString("Halv"));
    QCOMPARE(hid_get_manufacturer_string(n, text, 5), -1);
    // The failed call also empties the buffer, so the "Halv" left from the call before cannot be
    // taken for a manufacturer.
    QCOMPARE(text[0], wchar_t(0));
    QCOMPARE(hid_get_indexed_string(h, 1, text, 5), -1);
    QVERIFY(hid_error(n) != nullptr);

    hid_device_info *info = hid_get_device_info(n);
    QVERIFY(info);
    QCOMPARE(QByteArray(info->path), QByteArray("/dev/hidraw3"));
    QVERIFY(info->manufacturer_string == nullptr);
    QVERIFY(info->next == nullptr);
    // Asking again gives the same record. It belongs to the handle, so the test does not free it.
    QVERIFY(hid_get_device_info(n) == info);

    uint8_t buf[8] = {};
    // Feature and input reports are not offered by the layer; all three calls fail even on an
    // open, healthy device.
    QCOMPARE(hid_send_feature_report(h, buf, 8), -1);
    QCOMPARE(hid_get_feature_report(h, buf, 8), -1);
    QCOMPARE(hid_get_input_report(h, buf, 8), -1);
    // The version of the hidapi headers the layer was built against.
    QCOMPARE(hid_version()->major, HID_API_VERSION_MAJOR);
    QCOMPARE(hid_version()->minor, HID_API_VERSION_MINOR);
    QCOMPARE(QByteArray(hid_version_str()), QByteArray(HID_API_VERSION_STR));
    hid_close(h);
    hid_close(n);
    QCOMPARE(simhid::open_handles(), 0);
}

namespace {

// Answers from a fixed plan: two records, the second write fails, reads
// give 70 bytes, then a failure, and the device goes at call `unplug_call`.
class PlannedScript : public simhid::Script
{
public:
    // The count is raised before it is compared and so starts at 1; the default of 0 therefore
    // means never.
    int unplug_call = 0;
    int calls = 0;
    int writes = 0;
    int reads = 0;

    bool unplug_at(const char *, int) override { return ++calls == unplug_call; }
    std::vector<simhid::ScriptRecord> records() override
    {
        // Between them the two records cover null pointers, empty strings and a very long path,
        // which a reader of the list must tell apart.
        return {{std::nullopt, L"VORDANE", std::nullopt, L""}, {std::string(5000, 'p'), std::nullopt, L"", L"x"}};
    }
    bool open_fails() override { return false; }
    bool write_fails(const uint8_t *, size_t) override { return ++writes == 2; }
    int read(std::vector<uint8_t> &bytes) override
    {
        if (++reads == 2)
            return -1;
        // Longer than a packet on purpose, so that the layer has to cut it. The length comes from
        // the vector; the 0 returned below only says that the read did not fail.
        bytes.assign(70, 0x5A);
        return 0;
    }
};

} // namespace

// Takes the scripted device through its whole life: listed, opened, one good and one failed write
// and read, then gone.
void TestSimHid::scriptedDevice()
{
    simhid::plug({});   // the virtual lenses stay out of sight
    PlannedScript script;
    simhid::set_script(&script);

    hid_device_info *list = hid_enumerate(0x0250, 0x0251);
    QVERIFY(list != nullptr && list->next != nullptr && list->next->next == nullptr);
    QVERIFY(list->path == nullptr && list->product_string == nullptr);
    QCOMPARE(std::wstring(list->manufacturer_string), std::wstring(L"VORDANE"));
    QCOMPARE(std::strlen(list->next->path), size_t(5000));
    QVERIFY(list->next->manufacturer_string == nullptr);
    hid_free_enumeration(list);

    // With a script set, any path opens its device; the path is not looked at.
    hid_device *h = hid_open_path("anything");
    QVERIFY(h != nullptr);
    uint8_t report[HID_REPORT_LEN] = {};
    QCOMPARE(hid_write(h, report, sizeof report), HID_REPORT_LEN);
    QCOMPARE(hid_write(h, report, sizeof report), -1);
    uint8_t in[HID_PKT_LEN];
    QCOMPARE(hid_read(h, in, sizeof in), HID_PKT_LEN);   // cut to the buffer
    QCOMPARE(hid_read(h, in, sizeof in), -1);

    // The script is asked once per hidapi call, so one more than the calls so far makes the device
    // go at the start of the next read.
    script.unplug_call = script.calls + 1;   // gone at the next call
    // By its plan the script would give data again on a third read, so -1 can only come from the
    // unplug.
    QCOMPARE(hid_read(h, in, sizeof in), -1);
    // The device stays gone for this script, and the lens plugged at the start does not come back
    // into view in its place.
    QVERIFY(hid_enumerate(0, 0) == nullptr);
    QVERIFY(hid_open(0x0250, 0x0251, nullptr) == nullptr);
    hid_close(h);
    QCOMPARE(simhid::open_handles(), 0);
    // The bus holds only a pointer to the local script, so it has to be let go before the function
    // ends.
    simhid::set_script(nullptr);
}

// No application object is created; the tests need neither an event loop nor a display.
QTEST_APPLESS_MAIN(TestSimHid)
#include "tst_simhid.moc"
