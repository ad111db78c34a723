// The transfer job end to end: the real engine in a worker thread against a
// simulated lens, its words and percentages, what the lens receives, and the
// state every failure leaves behind.
#include "dfu_builder.h"
#include "engine_fixture.h"
#include "packet.h"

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
    void unplugMidTransfer_data();
    void unplugMidTransfer();
    void finishWriteFailureEndsWithWriteError();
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

void TestTransfer::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("loading");     // "loading" words before the end
    QTest::addColumn<int>("packets");     // data packets the lens received
    QTest::addColumn<bool>("disconnected");
    QTest::newRow("no connect reply") << "silent connect" << "usb device no ack!" << -3 << 0 << 0 << false;
    QTest::newRow("no ack at block 1") << "no ack 1" << "usb device no ack!" << -3 << 1 << 38 << false;
    QTest::newRow("bad ack at block 2") << "bad ack 2" << "firmware updat fail" << -4 << 2 << 57 << false;
    QTest::newRow("disconnect refused") << "refuse" << "firmware updat fail" << -5 << 3 << 57 << true;
    QTest::newRow("disconnect other stamps") << "other stamps" << "firmware updat fail" << -5 << 3 << 57 << true;
    QTest::newRow("no disconnect reply") << "silent disconnect" << "usb device no ack!" << -3 << 3 << 57 << true;
}

void TestTransfer::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, word);
    QFETCH(int, code);
    QFETCH(int, loading);
    QFETCH(int, packets);
    QFETCH(bool, disconnected);
    const int id = simhid::plug(lens_config());
    vlens::Faults &f = simhid::lens(id)->faults;
    if (fault == "silent connect")
        f.silent_command = CMD_CONNECT;
    else if (fault == "no ack 1")
        f.no_ack_block = 1;
    else if (fault == "bad ack 2")
        f.bad_ack_block = 2;
    else if (fault == "refuse")
        f.disconnect_refuses = true;
    else if (fault == "other stamps")
        f.disconnect_other_stamps = true;
    else if (fault == "silent disconnect")
        f.silent_command = CMD_DISCONNECT;

    auto hid = ready_engine(id, synthetic_package(3000));
    QVERIFY(hid);
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(words.last(), Word(word, code));
    QCOMPARE(percents_of(words).size(), loading);

    // A failure ends the job at once: no further block, no finish or
    // disconnect unless the disconnect itself failed.
    const std::vector<uint8_t> &cmds = simhid::lens(id)->commands();
    const bool saw_finish = std::find(cmds.begin(), cmds.end(), CMD_FINISH) != cmds.end();
    const bool saw_disconnect = std::find(cmds.begin(), cmds.end(), CMD_DISCONNECT) != cmds.end();
    QCOMPARE(saw_finish, disconnected);
    QCOMPARE(saw_disconnect, disconnected);
    QCOMPARE(simhid::lens(id)->data_packets(), packets);
    if (fault != "silent disconnect")  // that lens took the update but its reply is lost
        QVERIFY(!simhid::lens(id)->updated());
    QVERIFY(hid->hidHandle != nullptr);  // only transport failures close the lens
}

void TestTransfer::unplugMidTransfer_data()
{
    QTest::addColumn<int>("writes");     // successful writes before the cable goes
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("code");
    // Write 1 is the connect request, then 19 data packets per block.
    QTest::newRow("inside block 1") << 1 + 19 + 7 << "usb driver err, write!" << -1;
    QTest::newRow("after a whole block") << 1 + 19 + 19 << "usb driver err, read!" << -2;
    QTest::newRow("right after connect") << 1 << "usb driver err, read!" << -2;
}

void TestTransfer::unplugMidTransfer()
{
    QFETCH(int, writes);
    QFETCH(QString, word);
    QFETCH(int, code);
    const int id = simhid::plug(lens_config());
    simhid::unplug_after_writes(id, writes);
    auto hid = ready_engine(id, synthetic_package(3000));
    QVERIFY(hid);
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(words.last(), Word(word, code));
    QVERIFY(hid->hidHandle == nullptr);
    QVERIFY(image_area_is_zero(*hid));
    QCOMPARE(simhid::open_handles(), 0);
}

void TestTransfer::finishWriteFailureEndsWithWriteError()
{
    // The finish request's write fails and closes the lens; the job must
    // not go on to disconnect through a closed handle.
    const int id = simhid::plug(lens_config());
    auto hid = ready_engine(id, synthetic_package(3000));
    QVERIFY(hid);
    simhid::fail_write_at(id, 1 + 3 * 19 + 1);
    const QList<Word> words = run_job(hid.get());
    QCOMPARE(percents_of(words), (QList<int>{33, 66, 100}));
    QCOMPARE(words.last(), Word("usb driver err, write!", -1));
    QVERIFY(hid->hidHandle == nullptr);
    QCOMPARE(simhid::calls_of("hid_write").size(), 1 + 3 * 19 + 1);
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
