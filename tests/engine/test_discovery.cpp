// Finding the lens among HID devices: the maker test, what a pass records,
// the path check, the serial-number rule for the hardware-id query, and
// several lenses at once.
#include "engine_fixture.h"
#include "packet.h"

#include <algorithm>

namespace {
// Checks what the engine finds and records when it looks for lenses, by comparing its dev_ fields
// with the simulator's log of opens and commands. w_hidRefresh() works in two ways: without a path
// it goes through the listed devices, queries those of the right maker and records one; with a
// path it only tells whether that path is still listed, and forgets the record when it is not.
// w_hidOpenLens() is the other way in, which picks the lens for an update by product and recorded
// path. The simulator is global, so init() resets it before each test function and data row.
int commands_seen(int lens_id, uint8_t cmd)
{
    const auto &c = simhid::lens(lens_id)->commands();
    return int(std::count(c.begin(), c.end(), cmd));
}

// Counts attempts on this path, failed ones included, plus each successful hid_open(). The latter
// names no path, so it is counted whichever device it reached; with one device plugged the sum is
// exact.
int opens_of(const std::string &path)
{
    int n = 0;
    for (const simhid::Call &c : simhid::calls()) {
        if ((c.fn == "hid_open_path" && c.arg == path) || (c.fn == "hid_open" && c.result == 0))
            ++n;
    }
    return n;
}
} // namespace

// Qt Test runs each private slot as a test, except init() and those ending in _data, which supply
// the rows for the slot of the same name.
class TestDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void init() { simhid::reset(); }
    void makerString_data();
    void makerString();
    void identifiesAndRecords();
    void silentLensIsRecordedOnce();
    void failingLensIsCountedNotRecorded();
    void unplugClearsRecordedPath();
    void refusedOpenKeepsTheReason();
    void hardwareIdBySerial_data();
    void hardwareIdBySerial();
    void twoLensesAreEachAskedAboutThemselves();
    void twoVariantsOneRecord_data();
    void twoVariantsOneRecord();
    void atMostSixtyFourLenses();
    void longPathIsKeptWhole();
    void initialisesAgainAfterExit();
    void initFailure();
    void openLensSkipsLookAlikes_data();
    void openLensSkipsLookAlikes();
    void openLensMatchesProductAndPath_data();
    void openLensMatchesProductAndPath();
};

namespace {
// Makes the product-info query of one lens fail in the named way.
void fail_info_query(int id, const QString &how)
{
    // Any name but the first two ends in the read failure, so a misspelt row would quietly test
    // that case instead.
    if (how == QLatin1String("no answer"))
        simhid::lens(id)->faults.silent_command = CMD_PRODUCT_INFO;
    else if (how == QLatin1String("bad checksum"))
        simhid::lens(id)->faults.info_bad_checksum = true;
    else
        simhid::fail_read_at(id, 1);
}
} // namespace

// The maker must match as a whole, with case ignored: a trailing space or a further word is enough
// to turn a device down. An absent string is a case of its own, since hidapi can hand out a null
// pointer for it.
void TestDiscovery::makerString_data()
{
    QTest::addColumn<QString>("maker");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<int>("count");
    QTest::newRow("exact") << "VORDANE" << false << 1;
    QTest::newRow("lower case") << "vordane" << false << 1;
    QTest::newRow("mixed case") << "VorDane" << false << 1;
    QTest::newRow("trailing space") << "VORDANE " << false << 0;
    QTest::newRow("more words") << "VORDANE Optics" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("absent") << "" << true << 0;
}

void TestDiscovery::makerString()
{
    QFETCH(QString, maker);
    QFETCH(bool, isNull);
    // The count, 1 or 0, serves for all the checks below: lenses found, times opened, and whether
    // anything was sent or recorded.
    QFETCH(int, count);
    simhid::DeviceConfig config = lens_config();
    config.manufacturer = maker.toStdWString();
    config.manufacturer_null = isNull;
    const int id = simhid::plug(config);
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), count);
    // A device that fails the maker test is never opened nor sent anything.
    QCOMPARE(opens_of("sim:" + std::to_string(id)), count);
    QCOMPARE(simhid::lens(id)->commands().empty(), count == 0);
    QCOMPARE(hid->dev_path.isEmpty(), count == 0);
}

void TestDiscovery::identifiesAndRecords()
{
    simhid::DeviceConfig config = lens_config(0x20230724, 0x14400000);
    config.product = L"Halvex-40s";
    config.path = "/dev/hidraw7";
    simhid::plug(config);
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    QCOMPARE(hid->dev_path, QByteArray("/dev/hidraw7"));
    QCOMPARE(hid->dev_product, QString("Halvex-40s"));
    QCOMPARE(hid->dev_fm_stamp, Q_UINT64_C(0x2023072414400000));
    // A pass closes each lens it has queried; the record is a path to open later, not an open
    // handle.
    QVERIFY(hid->hidHandle == nullptr);
    QCOMPARE(simhid::open_handles(), 0);

    // While recorded, a tick only checks that the path is still listed.
    simhid::clear_calls();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, hid->dev_path.constData()), 1);
    QVERIFY(simhid::calls_of("hid_open_path").empty());
    QVERIFY(simhid::calls_of("hid_write").empty());
    QCOMPARE(hid->dev_path, QByteArray("/dev/hidraw7"));
}

void TestDiscovery::silentLensIsRecordedOnce()
{
    const int id = simhid::plug(lens_config());
    simhid::lens(id)->faults.silent_all = true;
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    QVERIFY(!hid->dev_path.isEmpty());
    // Silence is recorded with a stamp of 0, which stands for unknown firmware.
    QCOMPARE(hid->dev_fm_stamp, quint64(0));
    for (int tick = 0; tick < 3; ++tick)
        QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, hid->dev_path.constData()), 1);
    // The one query is from the first pass. The three ticks go by path and send nothing, so a
    // silent lens does not cost its full wait each time.
    QCOMPARE(commands_seen(id, CMD_PRODUCT_INFO), 1);
}

// An unreadable answer leaves no path, so the next tick is a full pass again: three passes, three
// queries. The lens still counts as present each time.
void TestDiscovery::failingLensIsCountedNotRecorded()
{
    const int id = simhid::plug(lens_config());
    simhid::lens(id)->faults.info_bad_checksum = true;
    auto hid = make_engine();
    for (int tick = 0; tick < 3; ++tick) {
        QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
        QVERIFY(hid->dev_path.isEmpty());
    }
    QCOMPARE(commands_seen(id, CMD_PRODUCT_INFO), 3);
    QCOMPARE(simhid::open_handles(), 0);
}

void TestDiscovery::unplugClearsRecordedPath()
{
    const int id = simhid::plug(lens_config());
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    simhid::unplug(id);
    // The argument points into dev_path, the very field this call empties, so the comparison has
    // to be finished before the record is cleared.
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, hid->dev_path.constData()), 0);
    QVERIFY(hid->dev_path.isEmpty());
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 0);
    // The product string of the last lens stays until another is identified.
    QCOMPARE(hid->dev_product, QString("Halvex-40R"));
}

// A lens that is listed but cannot be opened is not counted; the pass keeps
// the system's reason without hidapi's path, and only while no lens opens.
void TestDiscovery::refusedOpenKeepsTheReason()
{
    simhid::DeviceConfig config = lens_config();
    config.path = "/dev/hidraw4";
    const int refused = simhid::plug(config);
    // Still listed and still of the right maker, but each attempt to open it fails.
    simhid::set_open_fails(refused, true);
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 0);
    QCOMPARE(hid->open_error, QString("Permission denied"));

    // A second lens that opens: the window has a lens to show.
    const int other = simhid::plug(lens_config());
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    QVERIFY(hid->open_error.isEmpty());
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, hid->dev_path.constData()), 1);
    QVERIFY(hid->open_error.isEmpty());

    simhid::unplug(other);
    // The recorded lens is gone, yet a check by path opens nothing and so has no reason to report.
    // Only the full pass after it meets the refusal again.
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, hid->dev_path.constData()), 0);
    QVERIFY(hid->open_error.isEmpty());
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 0);
    QCOMPARE(hid->open_error, QString("Permission denied"));
    simhid::unplug(refused);
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 0);
    QVERIFY(hid->open_error.isEmpty());
}

// The serial is read as a hexadecimal number and the hardware id is asked for from 0x1070000 on;
// 106FFFF is the last value below. Text that is not hexadecimal as a whole counts as no number.
// Nine Fs make a 36-bit value, which a 32-bit conversion would reject and so skip the query.
void TestDiscovery::hardwareIdBySerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("queries");
    QTest::newRow("at threshold") << "1070000" << 1;
    QTest::newRow("above, lower case") << "10a0000" << 1;
    QTest::newRow("just below") << "106FFFF" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not hexadecimal") << "SN-1070000" << 0;
    QTest::newRow("64-bit value") << "FFFFFFFFF" << 1;
}

void TestDiscovery::hardwareIdBySerial()
{
    QFETCH(QString, serial);
    QFETCH(int, queries);
    simhid::DeviceConfig config = lens_config();
    config.serial = serial.toStdWString();
    const int id = simhid::plug(config);
    auto hid = make_engine();
    // The lens is found whatever its serial; only the extra query depends on it.
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    QCOMPARE(commands_seen(id, CMD_HWID_INFO), queries);
}

void TestDiscovery::twoLensesAreEachAskedAboutThemselves()
{
    simhid::DeviceConfig a = lens_config(0x20220101, 0x10000000);
    a.path = "/dev/hidraw1";
    simhid::DeviceConfig b = lens_config(0x20230724, 0x14400000);
    b.path = "/dev/hidraw2";
    b.product = L"Halvex-40s";
    const int ida = simhid::plug(a);
    const int idb = simhid::plug(b);
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 2);
    // One query each shows that every lens was opened by its own path. Opening by vendor and
    // product id could reach the first lens twice and the second never.
    QCOMPARE(commands_seen(ida, CMD_PRODUCT_INFO), 1);
    QCOMPARE(commands_seen(idb, CMD_PRODUCT_INFO), 1);
    // The last lens whose query succeeded is the recorded one, with its own
    // product string and stamp.
    QCOMPARE(hid->dev_path, QByteArray("/dev/hidraw2"));
    QCOMPARE(hid->dev_product, QString("Halvex-40s"));
    QCOMPARE(hid->dev_fm_stamp, Q_UINT64_C(0x2023072414400000));
}

// Two lenses of different variants, one of whose queries fails: path,
// product, serial and stamp all describe one of them. A lens that stays
// silent is recorded (it may hold broken firmware); one whose answer cannot
// be read is not.
void TestDiscovery::twoVariantsOneRecord_data()
{
    QTest::addColumn<int>("failing");   // 0: the first listed, 1: the second
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("recorded");  // which lens the engine describes
    for (const QString &how : {QStringLiteral("no answer"), QStringLiteral("bad checksum"),
                              QStringLiteral("read failure")}) {
        // When the first lens fails, the second answers later in the pass and takes over the
        // record, even from a silent first one. When the second fails, it replaces the first only
        // if it was silent; a bad checksum or a read failure leaves the first in place.
        const bool silent = how == QLatin1String("no answer");
        QTest::newRow(qPrintable("first, " + how)) << 0 << how << 1;
        QTest::newRow(qPrintable("second, " + how)) << 1 << how << (silent ? 1 : 0);
    }
}

void TestDiscovery::twoVariantsOneRecord()
{
    QFETCH(int, failing);
    QFETCH(QString, how);
    QFETCH(int, recorded);
    simhid::DeviceConfig configs[2] = {lens_config(0x20220101, 0x10000000), lens_config(0x20230724, 0x14400000)};
    configs[0].path = "/dev/hidraw1";
    configs[0].serial = L"00A1";
    configs[1].path = "/dev/hidraw2";
    configs[1].product = L"Halvex-40s";
    configs[1].serial = L"00B2";
    const quint64 stamps[2] = {Q_UINT64_C(0x2022010110000000), Q_UINT64_C(0x2023072414400000)};
    const int ids[2] = {simhid::plug(configs[0]), simhid::plug(configs[1])};
    // Comes after both are plugged and before the pass, as the fault belongs to one lens and must
    // be there when it is asked.
    fail_info_query(ids[failing], how);
    auto hid = make_engine();

    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 2);
    const simhid::DeviceConfig &c = configs[recorded];
    QCOMPARE(hid->dev_path, QByteArray::fromStdString(c.path));
    QCOMPARE(hid->dev_seen_path, QByteArray::fromStdString(c.path));
    QCOMPARE(hid->dev_product, QString::fromStdWString(c.product));
    QCOMPARE(hid->dev_serial, QString::fromStdWString(c.serial));
    // The stamp is 0 only when the recorded lens is the failing one, which happens in the row with
    // a silent second lens. A stamp left over from the first lens would show here.
    QCOMPARE(hid->dev_fm_stamp, recorded == failing ? quint64(0) : stamps[recorded]);
    QCOMPARE(simhid::open_handles(), 0);
}

void TestDiscovery::atMostSixtyFourLenses()
{
    for (int i = 0; i < 66; ++i)
        simhid::plug(lens_config());
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 64);
    // The limit of 64 holds for a full pass only; the path check still finds a lens listed beyond
    // it.
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, "sim:65"), 1);
    QCOMPARE(simhid::open_handles(), 0);
}

void TestDiscovery::longPathIsKeptWhole()
{
    simhid::DeviceConfig config = lens_config();
    // 13 + 1500 + 8 = 1521 characters. A path cut to a fixed buffer would match nothing in the
    // list and open nothing.
    config.path = "/sys/devices/" + std::string(1500, 'x') + "/hidraw9";
    const int id = simhid::plug(config);
    auto hid = make_engine();
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    QCOMPARE(hid->dev_path.size(), int(config.path.size()));
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, hid->dev_path.constData()), 1);
    QCOMPARE(hid->w_hidOpenPath(hid->dev_path.constData()), 0);
    QCOMPARE(hid->get_product_info(), 0);
    // One query from the full pass and one from the direct call; the path check between them adds
    // none.
    QCOMPARE(commands_seen(id, CMD_PRODUCT_INFO), 2);
}

void TestDiscovery::initialisesAgainAfterExit()
{
    simhid::plug(lens_config());
    auto hid = make_engine();
    hid->w_hidExit();
    QVERIFY(!hid->hid_initialized);
    QVERIFY(!simhid::initialised());
    // No explicit w_hidInit() is needed after an exit: the pass sees that the library is down and
    // starts it itself.
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    QVERIFY(hid->hid_initialized);
    QVERIFY(simhid::initialised());
}

void TestDiscovery::initFailure()
{
    simhid::plug(lens_config());
    // Built by hand because make_engine() calls w_hidInit() at once and drops its result, which is
    // what is tested here.
    UsbHid *hid = new UsbHid;
    simhid::set_init_fails(true);
    QCOMPARE(hid->w_hidInit(), -1);
    // Stands for a lens recorded earlier. A failed start returns -1, not 0, and must leave the
    // record alone: it says nothing about whether the lens is still there.
    hid->dev_path = "/dev/hidraw3";
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), -1);
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID, "/dev/hidraw3"), -1);
    QCOMPARE(hid->dev_path, QByteArray("/dev/hidraw3"));
    QVERIFY(simhid::calls_of("hid_enumerate").empty());
    simhid::set_init_fails(false);
    // The same engine recovers on its next pass once the library can start.
    QCOMPARE(hid->w_hidRefresh(LENS_VID, LENS_PID), 1);
    delete hid;
}

// This and the moc include need only the class declaration, so test functions can still be defined
// below them.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"

// Opening with no recorded path: the first device that passes the maker
// test and names the package's product, by its own path, however many
// look-alikes are listed before it.
void TestDiscovery::openLensSkipsLookAlikes_data()
{
    QTest::addColumn<int>("lookAlikes");
    QTest::addColumn<bool>("withLens");
    QTest::newRow("look-alike listed first") << 1 << true;
    QTest::newRow("several look-alikes first") << 3 << true;
    QTest::newRow("only look-alikes") << 2 << false;
    QTest::newRow("nothing listed") << 0 << false;
}

void TestDiscovery::openLensSkipsLookAlikes()
{
    QFETCH(int, lookAlikes);
    QFETCH(bool, withLens);
    for (int i = 0; i < lookAlikes; ++i) {
        simhid::DeviceConfig other = lens_config();
        other.manufacturer = L"Other Optics";
        // Has the vendor and product ids of a real lens and differs in the maker alone. Plugged
        // before the lens, so that it is listed first.
        simhid::plug(other);
    }
    // The -1 is never compared with a device, as the check on it runs only when a lens is plugged.
    const int id = withLens ? simhid::plug(lens_config()) : -1;
    auto hid = make_engine();
    simhid::clear_calls();

    // An empty path means that no lens is recorded, which leaves the choice to maker and product.
    QCOMPARE(hid->w_hidOpenLens(LENS_VID, LENS_PID, QStringLiteral("Halvex-40R"), QByteArray()),
             withLens ? 0 : -1);
    // hid_open() takes the first device with matching ids, which here would be a look-alike.
    QVERIFY(simhid::calls_of("hid_open").empty());
    const auto opened = simhid::calls_of("hid_open_path");
    QCOMPARE(int(opened.size()), withLens ? 1 : 0);
    if (withLens) {
        QCOMPARE(opened[0].device, id);
        QVERIFY(hid->hidHandle != nullptr);
    }
}

// Update opens only a lens of the package's variant (its product string,
// ignoring case), and only at the recorded path when there is one.
void TestDiscovery::openLensMatchesProductAndPath_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("opened");   // empty: nothing opened
    QTest::newRow("other variant listed first") << "Halvex-40R" << QByteArray() << "/dev/hidraw2";
    QTest::newRow("case ignored") << "HALVEX-40s" << QByteArray() << "/dev/hidraw1";
    QTest::newRow("no lens of that variant") << "Halvex-40X" << QByteArray() << "";
    QTest::newRow("recorded path, same variant") << "Halvex-40R" << QByteArray("/dev/hidraw2") << "/dev/hidraw2";
    // The path exists but holds the 40s, so nothing is opened. The engine must not move on to the
    // matching lens at hidraw2, which is not the one that was recorded; the same goes for a path
    // that has gone.
    QTest::newRow("recorded path, other variant") << "Halvex-40R" << QByteArray("/dev/hidraw1") << "";
    QTest::newRow("recorded path gone") << "Halvex-40R" << QByteArray("/dev/hidraw9") << "";
}

void TestDiscovery::openLensMatchesProductAndPath()
{
    QFETCH(QString, product);
    QFETCH(QByteArray, path);
    QFETCH(QString, opened);
    simhid::DeviceConfig s_lens = lens_config();
    s_lens.product = L"Halvex-40s";
    s_lens.path = "/dev/hidraw1";
    // Keeps the default product, Halvex-40R, and is listed second, so a choice by order alone
    // would open the wrong variant.
    simhid::DeviceConfig r_lens = lens_config();
    r_lens.path = "/dev/hidraw2";
    simhid::plug(s_lens);
    simhid::plug(r_lens);
    auto hid = make_engine();
    simhid::clear_calls();

    QCOMPARE(hid->w_hidOpenLens(LENS_VID, LENS_PID, product, path), opened.isEmpty() ? -1 : 0);
    QVERIFY(simhid::calls_of("hid_open").empty());
    const auto opens = simhid::calls_of("hid_open_path");
    // Exactly one open or none: a lens of the other variant is ruled out from the list, not by
    // opening it to look.
    QCOMPARE(int(opens.size()), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(QString::fromStdString(opens[0].arg), opened);
}
