// Lens commands against a scripted lens: result codes, what each reply
// leaves in the engine, the attempt counts and the pauses between reads.
#include "dfu_builder.h"
#include "engine_fixture.h"
#include "packet.h"

// Drives one engine command at a time against a simulated lens whose faults are switched on by
// hand, then compares the return code with the engine's fields and the simulator's log of HID
// calls. The simulator is shared by the whole process, so init() empties it before each test
// function and data row. A lens has to be plugged before its faults can be set, and open_engine()
// then opens it by the id that plug() gave. The codes expected here are 0 for an answer, -1 for a
// failed write, -3 for silence and -4 for a reply that fails its check.
class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    void init() { simhid::reset(); }
    void productInfo_data();
    void productInfo();
    void productInfoWithoutReply();
    void pacingWithSilentLens_data();
    void pacingWithSilentLens();
    void shortReplyIsRejected();
    void hardwareId();
    void connectWaitsAndTakesAnyReply();
    void disconnectAcceptsEitherTimeForm_data();
    void disconnectAcceptsEitherTimeForm();
    void sendAndReadWithoutReply();
    void writeFailureClosesAndClears_data();
    void writeFailureClosesAndClears();
};

namespace {

// Returns null when the path does not open, so callers check the pointer before they use it. The
// path "sim:" plus the id is the one a simulated lens has when its config names none.
std::unique_ptr<UsbHid> open_engine(int lens_id)
{
    auto hid = make_engine();
    if (hid->w_hidOpenPath(QByteArray("sim:") + QByteArray::number(lens_id)) != 0)
        return nullptr;
    return hid;
}

QList<double> read_times()
{
    QList<double> t;
    for (const simhid::Call &c : simhid::calls_of("hid_read"))
        t.append(c.t_ms);
    return t;
}

// Every gap between consecutive reads is at least the pause the lens needs.
bool reads_paced(double min_gap_ms)
{
    const QList<double> t = read_times();
    // With fewer than two reads there is no gap and the result is true, so a caller must check the
    // number of reads separately.
    for (int i = 1; i < t.size(); ++i) {
        if (t[i] - t[i - 1] < min_gap_ms)
            return false;
    }
    return true;
}

QByteArray package_r()
{
    return build_dfu(header_r(), pseudo_random_payload(3, 2000));
}

} // namespace

void TestCommands::productInfo_data()
{
    QTest::addColumn<uint>("date");
    QTest::addColumn<uint>("time");
    QTest::addColumn<bool>("lowHalf");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<quint64>("stamp");
    // The stamp holds the date in its upper 32 bits and the time in its lower 32, with hhmm on
    // top: 0x20230724 and 0x14400000 give 0x2023072414400000. A lens that sends 0x00001440 must
    // lead to the same stamp.
    const quint64 r = Q_UINT64_C(0x2023072414400000);
    const uint t = 0x14400000u;
    QTest::newRow("time in upper half") << 0x20230724u << t << false << "" << 0 << r;
    QTest::newRow("time in lower half") << 0x20230724u << t << true << "" << 0 << r;
    QTest::newRow("year 2085") << 0x20850724u << t << false << "" << 0 << Q_UINT64_C(0x2085072414400000);
    // From here on the stamp is 0 although the command may still return 0: the reply arrived with
    // a good checksum, and only its content is refused. A is no decimal digit, so this date cannot
    // be read as one.
    QTest::newRow("date with nibble A") << 0x2023072Au << t << false << "" << 0 << Q_UINT64_C(0);
    // 2085 passes and 9100 does not, so the accepted range ends somewhere between them.
    QTest::newRow("date from 9100") << 0x91000101u << t << false << "" << 0 << Q_UINT64_C(0);
    // Neither form: the upper half is not dropped to make one.
    QTest::newRow("time in both halves") << 0x20230724u << 0xFFFF0930u << false << "" << 0 << Q_UINT64_C(0);
    // 2024 is a leap year, and its February still ends on the 29th; checking for a day up to 31
    // would let this one through.
    QTest::newRow("30 February") << 0x20240230u << t << false << "" << 0 << Q_UINT64_C(0);
    QTest::newRow("other command byte") << 0x20230724u << t << false << "cmd 6" << 0 << Q_UINT64_C(0);
    // The one row where the command itself fails, because here the packet as a whole cannot be
    // relied on.
    QTest::newRow("wrong checksum") << 0x20230724u << t << false << "checksum" << -4 << Q_UINT64_C(0);
}

void TestCommands::productInfo()
{
    QFETCH(uint, date);
    QFETCH(uint, time);
    QFETCH(bool, lowHalf);
    QFETCH(QString, fault);
    QFETCH(int, result);
    QFETCH(quint64, stamp);
    simhid::DeviceConfig config = lens_config(date, time);
    config.lens.time_in_low_half = lowHalf;
    const int id = simhid::plug(config);
    if (fault == "cmd 6")
        simhid::lens(id)->faults.info_command_byte = 0x06;
    if (fault == "checksum")
        simhid::lens(id)->faults.info_bad_checksum = true;
    auto hid = open_engine(id);
    QVERIFY(hid);
    hid->dev_fm_stamp = 0x1234;  // a failure must not leave an old value
    QCOMPARE(hid->get_product_info(), result);
    QCOMPARE(hid->dev_fm_stamp, stamp);
    // A bad or odd reply leaves the lens open, unlike a failed write, which closes it (see
    // writeFailureClosesAndClears()).
    QVERIFY(hid->hidHandle != nullptr);
}

void TestCommands::productInfoWithoutReply()
{
    const int id = simhid::plug(lens_config());
    simhid::lens(id)->faults.silent_all = true;
    auto hid = open_engine(id);
    QVERIFY(hid);
    QCOMPARE(hid->get_product_info(), -3);
    QCOMPARE(hid->dev_fm_stamp, quint64(0));
    QVERIFY(hid->hidHandle != nullptr);
}

// The reads column is the number of attempts before a command gives up with -3. Together with the
// pauses it sets the shortest wait: product info takes at least 10 + 10 + 2 * 10 = 40 ms, connect
// 1 + 99 * 10 = 991 ms, and a block 2 + 499 * 2 = 1000 ms after its last packet.
void TestCommands::pacingWithSilentLens_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("reads");
    QTest::addColumn<double>("beforeWriteMs");  // pause between the call and its write
    QTest::addColumn<double>("firstReadMs");    // from the (last) write to the first read
    QTest::addColumn<double>("gapMs");          // between reads
    QTest::newRow("product info") << "info" << 3 << 10.0 << 10.0 << 10.0;
    QTest::newRow("hardware id") << "hwid" << 1 << 0.0 << 2.0 << 0.0;
    QTest::newRow("connect") << "connect" << 100 << 0.0 << 1.0 << 10.0;
    QTest::newRow("disconnect") << "disconnect" << 100 << 0.0 << 0.0 << 10.0;
    QTest::newRow("send and read") << "send" << 50 << 0.0 << 0.0 << 10.0;
    QTest::newRow("block acknowledgement") << "block" << 500 << 0.0 << 2.0 << 2.0;
}

// Attempt counts are exact; pauses are checked as lower bounds only, since a
// sleep may always take longer on a busy machine.
void TestCommands::pacingWithSilentLens()
{
    QFETCH(QString, op);
    QFETCH(int, reads);
    QFETCH(double, beforeWriteMs);
    QFETCH(double, firstReadMs);
    QFETCH(double, gapMs);
    const int id = simhid::plug(lens_config());
    simhid::lens(id)->faults.silent_all = true;
    auto hid = open_engine(id);
    QVERIFY(hid);
    QCOMPARE(load(*hid, package_r()), 0);
    uint8_t pkt[64] = {CMD_FINISH};
    uint8_t block[1024] = {};
    // Opening the lens leaves calls in the log too; they must go, or the exact counts below would
    // include them.
    simhid::clear_calls();
    hid_set_nonblocking(hid->hidHandle, 1);  // a marker in the log: the call starts here
    int r = 0;
    if (op == "info")
        r = hid->get_product_info();
    else if (op == "hwid")
        r = hid->get_product_hwid_info();
    else if (op == "connect")
        r = hid->connect_product();
    else if (op == "disconnect")
        r = hid->disconnect_product();
    else if (op == "send")
        r = hid->send_and_read_packet(pkt, 64, block);
    else
        r = hid->updata_product(block, 0);
    QCOMPARE(r, -3);

    const auto writes = simhid::calls_of("hid_write");
    const auto read_calls = simhid::calls_of("hid_read");
    // A block of 1024 bytes goes out as 19 packets before its first read, while the other commands
    // write once. That is why the first read is timed from the last write and the initial pause up
    // to the first one.
    QCOMPARE(int(writes.size()), op == "block" ? 19 : 1);
    QCOMPARE(int(read_calls.size()), reads);
    const double start = simhid::calls_of("hid_set_nonblocking").back().t_ms;
    // Half a millisecond of slack is allowed, so a 10 ms pause must measure at least 9.5 ms. In
    // rows with 0.0 the bound falls below zero and asks for no pause.
    QVERIFY(writes.front().t_ms - start >= beforeWriteMs - 0.5);
    QVERIFY(read_calls.front().t_ms - writes.back().t_ms >= firstReadMs - 0.5);
    QVERIFY(reads_paced(gapMs - 0.5));
}

void TestCommands::shortReplyIsRejected()
{
    // A 20-byte report must not be completed with bytes of an older packet:
    // its checksum cannot hold.
    const int id = simhid::plug(lens_config(0x20230724, 0x14400000));
    vlens::VirtualLens *lens = simhid::lens(id);
    auto hid = open_engine(id);
    QVERIFY(hid);

    // A full reply, then a short one: nothing of the first shows through the
    // second. No other call comes between the two, so the first reply's bytes
    // would still be there to leak.
    uint8_t request[64];
    build_simple_request(request, CMD_PRODUCT_INFO);
    uint8_t full[64];
    uint8_t part[64];
    const int full_len = hid->send_and_read_packet(request, 64, full);
    // Set only after the first exchange, so that the same request gets 64 bytes and then 20.
    lens->faults.short_reply_len = 20;
    const int part_len = hid->send_and_read_packet(request, 64, part);
    QCOMPARE(full_len, 64);
    // send_and_read_packet() returns the length of the reply, not 0, and leaves it to the caller
    // to judge a short one.
    QCOMPARE(part_len, 20);
    QVERIFY(is_packet_valid(full, 64));
    // Bytes 20 to 63, the 44 the lens did not send, must read as zero.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(part) + 20, 44), QByteArray(44, '\0'));

    // The fault is still on, so both queries get 20 bytes and refuse them.
    QCOMPARE(hid->get_product_info(), -4);
    QCOMPARE(hid->dev_fm_stamp, quint64(0));
    QCOMPARE(hid->get_product_hwid_info(), -4);
}

void TestCommands::hardwareId()
{
    const int id = simhid::plug(lens_config());
    auto hid = open_engine(id);
    QVERIFY(hid);
    QCOMPARE(hid->get_product_hwid_info(), 0);
    // The reply stays in hid_pkt after the call, with the id as a little-endian 16-bit value at
    // offset 2. It has to be read before the next command reuses the buffer.
    QCOMPARE(int(get_le16(hid->hid_pkt + 2)), int(simhid::lens(id)->identity().hwid));
    simhid::lens(id)->faults.silent_all = true;
    QCOMPARE(hid->get_product_hwid_info(), -3);
}

void TestCommands::connectWaitsAndTakesAnyReply()
{
    const int id = simhid::plug(lens_config());
    auto hid = open_engine(id);
    QVERIFY(hid);
    QCOMPARE(load(*hid, package_r()), 0);
    // A reply whose checksum is wrong still counts as the answer.
    simhid::lens(id)->faults.short_reply_len = 3;
    QCOMPARE(hid->connect_product(), 0);

    // Silences connect alone. No reply at all is the one case here that connect reports as a
    // failure, and even then the handle stays open.
    simhid::lens(id)->faults.silent_command = CMD_CONNECT;
    QCOMPARE(hid->connect_product(), -3);
    QVERIFY(hid->hidHandle != nullptr);
}

void TestCommands::disconnectAcceptsEitherTimeForm_data()
{
    QTest::addColumn<bool>("lowHalf");
    QTest::newRow("hhmm in the upper half") << false;
    QTest::newRow("hhmm in the lower half") << true;
}

void TestCommands::disconnectAcceptsEitherTimeForm()
{
    // The disconnect reply confirms the stamps of what the lens received;
    // refusals and other stamps are covered with the transfer job.
    QFETCH(bool, lowHalf);
    simhid::DeviceConfig config = lens_config();
    config.lens.time_in_low_half = lowHalf;
    const int id = simhid::plug(config);
    auto hid = open_engine(id);
    QVERIFY(hid);
    QCOMPARE(load(*hid, package_r()), 0);
    // run_job() moves the engine to a worker thread and back before it returns, so the pointer
    // held here still owns it and can be used again.
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(words.last(), Word("ok", 0));
    const auto reads = simhid::calls_of("hid_read");
    const simhid::Call &last = reads.back();
    QVERIFY(last.data.size() == 64);
    // The time is at offset 12. The lens started at 09:30 by lens_config(), so 1440 can only be
    // the stamp of the package it has just received, not its old one.
    QCOMPARE(get_le32(last.data.data() + 12), lowHalf ? 0x00001440u : 0x14400000u);
}

void TestCommands::sendAndReadWithoutReply()
{
    const int id = simhid::plug(lens_config());
    simhid::lens(id)->faults.silent_all = true;
    auto hid = open_engine(id);
    QVERIFY(hid);
    uint8_t pkt[64];
    build_simple_request(pkt, CMD_FINISH);
    uint8_t reply[64];
    // A pattern that no code path would write by chance: after silence the caller's buffer must be
    // untouched, not zeroed.
    std::memset(reply, 0xA5, sizeof reply);
    QCOMPARE(hid->send_and_read_packet(pkt, 64, reply), -3);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(reply), 64), QByteArray(64, char(0xA5)));
}

void TestCommands::writeFailureClosesAndClears_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("product info") << "info";
    QTest::newRow("hardware id") << "hwid";
    QTest::newRow("connect") << "connect";
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("send and read") << "send";
}

void TestCommands::writeFailureClosesAndClears()
{
    QFETCH(QString, command);
    const int id = simhid::plug(lens_config());
    auto hid = open_engine(id);
    QVERIFY(hid);
    QCOMPARE(load(*hid, package_r()), 0);
    // Unplugged only after the open and the load, so that there is a handle to close and an image
    // to clear when the next write fails.
    simhid::unplug(id);
    uint8_t pkt[64] = {CMD_FINISH};
    uint8_t reply[64];
    int r = 0;
    if (command == "info")
        r = hid->get_product_info();
    else if (command == "hwid")
        r = hid->get_product_hwid_info();
    else if (command == "connect")
        r = hid->connect_product();
    else if (command == "disconnect")
        r = hid->disconnect_product();
    else
        r = hid->send_and_read_packet(pkt, 64, reply);
    QCOMPARE(r, -1);
    QVERIFY(hid->hidHandle == nullptr);
    QVERIFY(image_area_is_zero(*hid));
    // The simulator's own count shows that the handle was really closed and not just set to null.
    QCOMPARE(simhid::open_handles(), 0);
}

// Gives the tests a QCoreApplication without a GUI; run_job() needs its event queue to receive the
// job's words.
QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
