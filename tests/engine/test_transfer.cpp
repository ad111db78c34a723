// The transfer job end to end: the real engine in a worker thread against a
// simulated lens, its words and percentages, what the lens receives, the
// state every failure leaves behind, and the update that follows it.
#include "dfu_builder.h"
#include "engine_fixture.h"
#include "packet.h"

#include <algorithm>

class TestTransfer : public QObject
{
    Q_OBJECT
private slots:
    void init() { simhid::reset(); }
    void shippedPackageUpdatesLens_data();
    void shippedPackageUpdatesLens();
    void blockGeometry_data();
    void blockGeometry();
    void faults_data();
    void faults();
    void startWithoutLens();
    void otherWordsDoNothing();
    void clearedImageSendsNothing();
};

namespace {

QByteArray synthetic_package(int payload_len)
{
    return build_dfu(header_r(), pseudo_random_payload(11, payload_len));
}

// Opens the lens and loads the package, as the Update click does.
std::unique_ptr<UsbHid> ready_engine(int lens_id, const QByteArray &pkg)
{
    auto hid = make_engine();
    if (load(*hid, pkg) != 0 || hid->w_hidOpenPath(QByteArray("sim:") + QByteArray::number(lens_id)) != 0)
        return nullptr;
    return hid;
}

// From the last reply read before the finish request to its write; -1 when
// no finish request went out after a reply.
double pause_before_finish_ms()
{
    double last_reply_ms = -1;
    for (const simhid::Call &c : simhid::calls()) {
        if (c.fn == "hid_read" && c.result > 0)
            last_reply_ms = c.t_ms;
        else if (c.fn == "hid_write" && c.data.size() == 65 && c.data[1] == CMD_FINISH)
            return last_reply_ms < 0 ? -1 : c.t_ms - last_reply_ms;
    }
    return -1;
}

// Arms one fault of the lens or of its link before the job starts.
void arm(int lens_id, const QString &fault, int at)
{
    vlens::Faults &f = simhid::lens(lens_id)->faults;
    if (fault == "no reply")
        f.silent_command = at;
    else if (fault == "bad checksum")
        f.bad_checksum_command = at;
    else if (fault == "no ack")
        f.no_ack_block = at;
    else if (fault == "bad ack")
        f.bad_ack_block = at;
    else if (fault == "refused")
        f.disconnect_refuses = true;
    else if (fault == "other stamps")
        f.disconnect_other_stamps = true;
    else if (fault == "write fails")
        simhid::fail_write_at(lens_id, at);
    else if (fault == "read fails")
        simhid::fail_read_at(lens_id, at);
    else if (fault == "unplug")
        simhid::unplug_after_writes(lens_id, at);
}

// After a failed job the same engine goes on as the window does: the lens,
// plugged back in if it went, is identified afresh and takes another
// package byte for byte. Nothing of the failure may be left: no open
// handle, no record that disagrees with the lens, no byte of the old image.
void update_after_failure(UsbHid &hid, int lens_id)
{
    simhid::fail_write_at(lens_id, 0);
    simhid::fail_read_at(lens_id, 0);
    simhid::unplug_after_writes(lens_id, 0);
    simhid::with_lens(lens_id, [](vlens::VirtualLens &l) { l.faults = vlens::Faults(); });
    if (simhid::lens(lens_id) == nullptr) {
        QCOMPARE(hid.w_hidRefresh(LENS_VID, LENS_PID), 0);
        QVERIFY(hid.dev_path.isEmpty());
        simhid::replug(lens_id);
    }
    QCOMPARE(hid.w_hidRefresh(LENS_VID, LENS_PID), 1);
    QCOMPARE(simhid::open_handles(), 0);
    vlens::VirtualLens *lens = simhid::lens(lens_id);
    QCOMPARE(hid.dev_path, QByteArray("sim:") + QByteArray::number(lens_id));
    QCOMPARE(hid.dev_fm_stamp, (quint64(lens->date()) << 32) | lens->time());

    // Shorter than the failed one: a stale byte would show in the zero tail.
    const QByteArray fresh = build_dfu(header_r(), pseudo_random_payload(12, 2500));
    QCOMPARE(load(hid, fresh), 0);
    QCOMPARE(hid.w_hidOpenPath(hid.dev_path.constData()), 0);
    const size_t violations = lens->violations().size();
    QCOMPARE(run_job(&hid).last(), Word("ok", 0));
    QCOMPARE(lens_payload(lens_id), payload_of(fresh));
    QVERIFY(lens->updated());
    QCOMPARE(lens->violations().size(), violations);
}

QList<int> percents_of(const QList<Word> &words)
{
    QList<int> out;
    for (const Word &w : words) {
        if (w.first == QLatin1String("loading"))
            out.append(w.second);
    }
    return out;
}

} // namespace

void TestTransfer::shippedPackageUpdatesLens_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<quint64>("stamp");
    QTest::newRow("r") << "halvex40r.dfu" << 111 << Q_UINT64_C(0x2023072414400000);
    QTest::newRow("s") << "halvex40s.dfu" << 190 << Q_UINT64_C(0x2026032315580000);
}

void TestTransfer::shippedPackageUpdatesLens()
{
    QFETCH(QString, file);
    QFETCH(int, blocks);
    QFETCH(quint64, stamp);
    const QByteArray pkg = shipped_package(file.toLatin1().constData());
    QVERIFY(!pkg.isEmpty());
    const int id = simhid::plug(lens_config());
    auto hid = ready_engine(id, pkg);
    QVERIFY(hid);

    const QList<Word> words = run_job(hid.get());
    QCOMPARE(words.first(), Word("start", 0));
    QCOMPARE(words.last(), Word("ok", 0));
    QList<int> expected;
    for (int i = 1; i <= blocks; ++i)
        expected.append(100 * i / blocks);
    QCOMPARE(percents_of(words), expected);
    QCOMPARE(words.size(), blocks + 2);

    vlens::VirtualLens *lens = simhid::lens(id);
    QVERIFY2(lens->violations().empty(), lens->violations().empty() ? "" : lens->violations().front().c_str());
    QCOMPARE(lens_payload(id), payload_of(pkg));
    QCOMPARE(lens->data_packets(), blocks * 19);
    QCOMPARE(lens->blocks_acked(), blocks);
    QVERIFY(lens->finished());
    QVERIFY(lens->updated());

    // The lens now reports the package's stamp; the handle stays open.
    QVERIFY(hid->hidHandle != nullptr);
    QCOMPARE(hid->get_product_info(), 0);
    QCOMPARE(hid->dev_fm_stamp, stamp);
}

void TestTransfer::blockGeometry_data()
{
    QTest::addColumn<int>("payload");
    QTest::addColumn<QList<int>>("percents");
    QTest::newRow("one block") << 1000 << QList<int>{100};
    QTest::newRow("exactly two blocks") << 2048 << QList<int>{50, 100};
    QTest::newRow("three blocks") << 3000 << QList<int>{33, 66, 100};
    QTest::newRow("2500 bytes") << 2500 << QList<int>{33, 66, 100};
}

void TestTransfer::blockGeometry()
{
    QFETCH(int, payload);
    QFETCH(QList<int>, percents);
    const QByteArray pkg = synthetic_package(payload);
    const int id = simhid::plug(lens_config());
    auto hid = ready_engine(id, pkg);
    QVERIFY(hid);
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(percents_of(words), percents);
    QCOMPARE(words.last().first, QString("ok"));

    const int blocks = percents.size();
    QCOMPARE(int(simhid::lens(id)->announced_len()), payload);
    QCOMPARE(int(simhid::lens(id)->announced_pkts()), blocks * 19);
    QCOMPARE(lens_payload(id), payload_of(pkg));

    // Every data packet on the wire, in order, with its sequence number; the
    // last block is zero-filled after the payload.
    QByteArray wire_blocks;
    int seq = 0;
    for (const simhid::Call &c : simhid::calls_of("hid_write")) {
        if (c.data.size() != 65 || c.data[1] != CMD_DATA)
            continue;
        QCOMPARE(int(get_le16(c.data.data() + 3)), seq);
        const int k = seq % 19;
        wire_blocks.append(reinterpret_cast<const char *>(c.data.data()) + 5, k < 18 ? 56 : 16);
        ++seq;
    }
    QCOMPARE(seq, blocks * 19);
    QCOMPARE(wire_blocks.size(), blocks * 1024);
    QCOMPARE(wire_blocks.left(payload), payload_of(pkg));
    QCOMPARE(wire_blocks.mid(payload), QByteArray(blocks * 1024 - payload, '\0'));

    // The lens writes its last block to flash in the second before the
    // finish request (a lower bound: a sleep may always take longer).
    QVERIFY(pause_before_finish_ms() >= 1000 - 0.5);
}

// One row per stage and fault, on a 3000-byte package: write 1 is the
// connect request, writes 2 to 58 the 57 data packets, 59 the finish and 60
// the disconnect request; reply 1 answers the connect, replies 2 to 4 are
// the block acknowledgements, 5 and 6 answer finish and disconnect.
void TestTransfer::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("at");          // command code, block, write or reply number
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("loading");     // "loading" words before the end
    QTest::addColumn<int>("packets");     // data packets the lens received
    QTest::addColumn<int>("writes");      // writes the engine made
    QTest::addColumn<int>("closing");     // 1: the lens heard the finish, 2: and the disconnect
    QTest::addColumn<bool>("updated");    // the lens took the firmware
    const QString no_ack = "usb device no ack!";
    const QString read_err = "usb driver err, read!";
    const QString write_err = "usb driver err, write!";
    const QString fail = "firmware updat fail";

    QTest::newRow("connect, no reply") << "no reply" << int(CMD_CONNECT) << no_ack << -3 << 0 << 0 << 1 << 0 << false;
    // Any reply to the connect request counts.
    QTest::newRow("connect, bad checksum") << "bad checksum" << int(CMD_CONNECT)
                                           << "ok" << 0 << 3 << 57 << 60 << 2 << true;
    QTest::newRow("connect, read fails") << "read fails" << 1 << read_err << -2 << 0 << 0 << 1 << 0 << false;
    QTest::newRow("connect, write fails") << "write fails" << 1 << write_err << -1 << 0 << 0 << 1 << 0 << false;
    QTest::newRow("connect, unplug") << "unplug" << 1 << read_err << -2 << 0 << 0 << 1 << 0 << false;

    QTest::newRow("block 1, write fails") << "write fails" << 1 + 19 + 5
                                          << write_err << -1 << 1 << 23 << 25 << 0 << false;
    // The link still takes four reports after the cable goes.
    QTest::newRow("block 1, unplug") << "unplug" << 1 + 19 + 7 << write_err << -1 << 1 << 26 << 32 << 0 << false;

    QTest::newRow("ack 1, no reply") << "no ack" << 1 << no_ack << -3 << 1 << 38 << 39 << 0 << false;
    QTest::newRow("ack 2, bad checksum") << "bad ack" << 2 << fail << -4 << 2 << 57 << 58 << 0 << false;
    QTest::newRow("ack 1, read fails") << "read fails" << 3 << read_err << -2 << 1 << 38 << 39 << 0 << false;
    QTest::newRow("ack 1, unplug") << "unplug" << 1 + 19 + 19 << read_err << -2 << 1 << 38 << 39 << 0 << false;

    // What the lens answers to the finish request does not matter.
    QTest::newRow("finish, no reply") << "no reply" << int(CMD_FINISH) << "ok" << 0 << 3 << 57 << 60 << 2 << true;
    QTest::newRow("finish, bad checksum") << "bad checksum" << int(CMD_FINISH)
                                          << "ok" << 0 << 3 << 57 << 60 << 2 << true;
    QTest::newRow("finish, read fails") << "read fails" << 5 << "ok" << 0 << 3 << 57 << 60 << 2 << true;
    // A failed finish write has closed the lens: no disconnect through it.
    QTest::newRow("finish, write fails") << "write fails" << 59 << write_err << -1 << 3 << 57 << 59 << 0 << false;
    QTest::newRow("finish, unplug") << "unplug" << 59 << read_err << -2 << 3 << 57 << 60 << 1 << false;

    // The lens took the update when only its reply was lost.
    QTest::newRow("disconnect, no reply") << "no reply" << int(CMD_DISCONNECT)
                                          << no_ack << -3 << 3 << 57 << 60 << 2 << true;
    QTest::newRow("disconnect, refused") << "refused" << 0 << fail << -5 << 3 << 57 << 60 << 2 << false;
    QTest::newRow("disconnect, other stamps") << "other stamps" << 0 << fail << -5 << 3 << 57 << 60 << 2 << false;
    // Only byte 1 and the stamps of the disconnect reply are looked at.
    QTest::newRow("disconnect, bad checksum") << "bad checksum" << int(CMD_DISCONNECT)
                                              << "ok" << 0 << 3 << 57 << 60 << 2 << true;
    QTest::newRow("disconnect, read fails") << "read fails" << 6 << read_err << -2 << 3 << 57 << 60 << 2 << true;
    QTest::newRow("disconnect, write fails") << "write fails" << 60 << write_err << -1 << 3 << 57 << 60 << 1 << false;
    QTest::newRow("disconnect, unplug") << "unplug" << 60 << read_err << -2 << 3 << 57 << 60 << 2 << true;
}

void TestTransfer::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, at);
    QFETCH(QString, word);
    QFETCH(int, code);
    QFETCH(int, loading);
    QFETCH(int, packets);
    QFETCH(int, writes);
    QFETCH(int, closing);
    QFETCH(bool, updated);
    const int id = simhid::plug(lens_config());
    auto hid = ready_engine(id, synthetic_package(3000));
    QVERIFY(hid);
    arm(id, fault, at);
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(words.last(), Word(word, code));
    QCOMPARE(percents_of(words), QList<int>({33, 66, 100}).mid(0, loading));

    // A failure ends the job at once: no further block, no finish or
    // disconnect unless the failure came there.
    const vlens::VirtualLens *lens = simhid::lens_any(id);
    const std::vector<uint8_t> &cmds = lens->commands();
    QCOMPARE(int(std::count(cmds.begin(), cmds.end(), CMD_FINISH)), closing >= 1 ? 1 : 0);
    QCOMPARE(int(std::count(cmds.begin(), cmds.end(), CMD_DISCONNECT)), closing >= 2 ? 1 : 0);
    QCOMPARE(lens->data_packets(), packets);
    QCOMPARE(int(simhid::calls_of("hid_write").size()), writes);
    QCOMPARE(lens->updated(), updated);
    // Only transport failures close the lens, and they leave nothing behind.
    const bool transport = code == -1 || code == -2;
    QCOMPARE(hid->hidHandle == nullptr, transport);
    if (transport) {
        QVERIFY(image_area_is_zero(*hid));
        QCOMPARE(simhid::open_handles(), 0);
    }

    update_after_failure(*hid, id);
}

void TestTransfer::startWithoutLens()
{
    auto hid = make_engine();
    QVERIFY(load(*hid, synthetic_package(1000)) == 0);
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(words, (QList<Word>{{"hidHandle is NULL", 0}}));
    QVERIFY(simhid::calls_of("hid_write").empty());
}

void TestTransfer::otherWordsDoNothing()
{
    const int id = simhid::plug(lens_config());
    auto hid = ready_engine(id, synthetic_package(1000));
    QVERIFY(hid);
    QVERIFY(run_job(hid.get(), QStringLiteral("Start"), 300).isEmpty());
    QVERIFY(run_job(hid.get(), QStringLiteral("loading"), 300).isEmpty());
    QVERIFY(simhid::calls_of("hid_write").empty());
}

void TestTransfer::clearedImageSendsNothing()
{
    // A close-reset between load and start leaves no image: the job reports
    // a failure instead of dividing by a block count of zero.
    const int id = simhid::plug(lens_config());
    auto hid = ready_engine(id, synthetic_package(1000));
    QVERIFY(hid);
    hid->fm_block_num = 0;
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(words.first(), Word("start", 0));
    QCOMPARE(words.last().first, QString("firmware updat fail"));
    QVERIFY(words.last().second < 0);
    QVERIFY(simhid::calls_of("hid_write").empty());
}

QTEST_GUILESS_MAIN(TestTransfer)
#include "test_transfer.moc"
