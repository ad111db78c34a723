// The lens side of the protocol, driven packet by packet without the engine.
#include "host_packets.h"
#include "packet.h"
#include "virtual_lens.h"

#include <QtTest>

using vlens::Report;
using vlens::VirtualLens;
using vlens_host::Update;

namespace {

using Script = std::vector<std::vector<uint8_t>>;
using Transcript = std::vector<std::optional<Report>>;

// Copies the fixed-size packets into vectors, so that a test can resize, insert or erase entries;
// the 63-byte finish request depends on it.
Script script_of(const Update &u)
{
    Script s;
    for (const auto &p : vlens_host::update_packets(u))
        s.emplace_back(p.begin(), p.end());
    return s;
}

// Feeds the script in order and stores one entry for each packet, nullopt where the lens stays
// silent. Index i of the transcript therefore belongs to index i of the script, which the ACK
// constants and the unanswered column rely on.
Transcript run(VirtualLens &lens, const Script &script)
{
    Transcript t;
    for (const auto &pkt : script)
        t.push_back(lens.receive(pkt.data(), pkt.size()));
    return t;
}

// Recomputes the checksum after an edit. Without it the lens would drop the packet at its checksum
// test and never reach the check the edit is aimed at.
void reseal(std::vector<uint8_t> &pkt)
{
    update_packet_check(pkt.data(), HID_PKT_LEN);
}

// The size test comes first because a reply cut by short_reply_len has fewer than the 64 bytes the
// checksum test is told to read.
bool valid(const Report &r)
{
    return r.size() == size_t(HID_PKT_LEN) && is_packet_valid(r.data(), HID_PKT_LEN);
}

Update update_of(size_t len, uint32_t seed = 1)
{
    Update u;
    u.payload = vlens_host::pattern_payload(len, seed);
    return u;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &x : v)
        s += x + "; ";
    return s;
}

// Indices in the script of a 2500-byte (3-block) update.
constexpr int CONNECT = 0;
// The connect sits at index 0, so data packet n is at n + 1. Block 0 ends with packet 18 at index
// 19, and each further block adds 19: 38, then 57.
constexpr int ACK0 = 19;
constexpr int ACK1 = 38;
constexpr int ACK2 = 57;
constexpr int FINISH = 58;
constexpr int DISCONNECT = 59;

// Kinds of lens fault, one per row in faults_data. The rows carry them as int, and faults() casts
// them back for its switch.
enum Fault { NoAck, BadAck, Refuses, OtherStamps, SilentConnect, SilentAll, ShortReply, BadDisconnectReply };

enum Mutation {
    BadDataChecksum, SwappedSequence, Broken19th, UnknownCommand, BlockSize512, WrongPktNum,
    DataMarker, DisconnectDate, EarlyFinish, NonzeroPadding, ShortRequest, DataBeforeConnect
};

} // namespace

// Each test builds its own lens, so no state passes from one row to the next. cleanUpdate covers
// the regular course, faults a lens that misbehaves towards a correct host, and violations a host
// that breaks the protocol.
class TestVirtualLens : public QObject
{
    Q_OBJECT

private slots:
    void cleanUpdate_data();
    void cleanUpdate();
    void secondUpdateStartsAfresh();
    void queries_data();
    void queries();
    void faults_data();
    void faults();
    void violations_data();
    void violations();
};

// The lengths sit around the block limits: 1 and 1000 leave padding, 1024 and 2048 leave none, and
// 113136 takes 111 blocks, the last holding 496 bytes.
void TestVirtualLens::cleanUpdate_data()
{
    QTest::addColumn<int>("len");
    QTest::addColumn<bool>("lowHalf");
    QTest::newRow("one byte") << 1 << false;
    QTest::newRow("part of a block") << 1000 << false;
    QTest::newRow("one block") << 1024 << false;
    QTest::newRow("two whole blocks") << 2048 << false;
    QTest::newRow("2500 bytes") << 2500 << false;
    QTest::newRow("2500 bytes, hhmm in the low half") << 2500 << true;
    QTest::newRow("payload of variant r") << 113136 << false;
}

void TestVirtualLens::cleanUpdate()
{
    QFETCH(int, len);
    QFETCH(bool, lowHalf);
    vlens::Identity id;
    id.time_in_low_half = lowHalf;
    VirtualLens lens(id);
    const Update u = update_of(size_t(len));
    const int blocks = (len + 1023) / 1024;
    const Script script = script_of(u);
    const Transcript t = run(lens, script);

    QVERIFY2(lens.violations().empty(), joined(lens.violations()).c_str());
    QVERIFY(t[CONNECT] && valid(*t[CONNECT]));
    QCOMPARE(t[CONNECT]->at(0), CMD_CONNECT);
    // Only the nineteenth packet of a block is answered, with the block's number: i = 37 gives 37
    // % 19 = 18 and 37 / 19 = 1, so the reply at t[38] acknowledges block 1.
    for (int i = 0; i < blocks * 19; ++i) {
        const auto &r = t[size_t(1 + i)];
        QCOMPARE(bool(r), i % 19 == 18);
        if (r) {
            QVERIFY(valid(*r));
            QCOMPARE(r->at(0), CMD_DATA);
            QCOMPARE(int(get_le16(r->data() + 2)), i / 19);
        }
    }
    const auto &fin = t[t.size() - 2];
    QVERIFY(fin && valid(*fin));
    const auto &disc = t.back();
    QVERIFY(disc && valid(*disc));
    QCOMPARE(disc->at(0), CMD_DISCONNECT);
    QCOMPARE(disc->at(1), uint8_t(1));
    QCOMPARE(get_le32(disc->data() + 8), u.date);
    QCOMPARE(get_le32(disc->data() + 12), lowHalf ? u.time >> 16 : u.time);

    QVERIFY(lens.payload() == u.payload);
    QCOMPARE(lens.announced_len(), uint32_t(len));
    QCOMPARE(int(lens.announced_pkts()), blocks * 19);
    QCOMPARE(lens.data_packets(), blocks * 19);
    QCOMPARE(lens.blocks_acked(), blocks);
    QVERIFY(lens.finished());
    QVERIFY(!lens.connected());
    QVERIFY(lens.updated());
    QCOMPARE(lens.commands().size(), script.size());
    for (size_t i = 0; i < script.size(); ++i)
        QCOMPARE(lens.commands()[i], script[i][0]);

    // The lens now reports the stamp it was given.
    const auto info = vlens_host::simple_packet(CMD_PRODUCT_INFO);
    // The connection is closed by now; the query still works because the lens answers it whether
    // connected or not.
    const auto r = lens.receive(info.data(), info.size());
    QVERIFY(r && valid(*r));
    QCOMPARE(get_le32(r->data() + 8), u.date);
    QCOMPARE(get_le32(r->data() + 12), lowHalf ? u.time >> 16 : u.time);
}

void TestVirtualLens::secondUpdateStartsAfresh()
{
    VirtualLens lens;
    Script first = script_of(update_of(2500, 7));
    // Thirty entries are the connect, the 19 packets of block 0 and the first 10 of block 1.
    first.resize(30);  // broken off in block 1
    run(lens, first);
    QVERIFY(!lens.updated());

    Update u = update_of(1000, 9);
    u.date = 0x20260323;
    u.time = 0x15580000;
    u.date_text = "202603231558";
    // The same lens gets a new connect without having seen a disconnect. Were its counters not
    // reset, data packet 0 would be out of sequence, since 29 packets were already taken.
    run(lens, script_of(u));
    QVERIFY2(lens.violations().empty(), joined(lens.violations()).c_str());
    QVERIFY(lens.payload() == u.payload);
    QCOMPARE(lens.data_packets(), 19);
    QVERIFY(lens.updated());
    QCOMPARE(lens.date(), 0x20260323u);
    QCOMPARE(lens.time(), 0x15580000u);
}

// The columns from len on hold the expected reply. In the hwid and short rows date and timeField
// are mere fillers, as queries() compares them only for a 64-byte product info reply.
void TestVirtualLens::queries_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<bool>("lowHalf");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("byte0");
    QTest::addColumn<quint32>("date");
    QTest::addColumn<quint32>("timeField");
    QTest::addColumn<bool>("valid");

    const int info = CMD_PRODUCT_INFO;
    QTest::newRow("info") << info << false << "" << 64 << 0x05 << 0x20220315u << 0x09300000u << true;
    QTest::newRow("info, hhmm low") << info << true << "" << 64 << 0x05 << 0x20220315u << 0x0930u << true;
    QTest::newRow("info, bad checksum") << info << false << "checksum" << 64 << 0x05 << 0x20220315u
                                        << 0x09300000u << false;
    QTest::newRow("info, byte 0 = 6") << info << false << "byte0" << 64 << 0x06 << 0x20220315u
                                      << 0x09300000u << true;
    // As an int this date is negative, yet it must still be reported: only -1 means that no date
    // is forced.
    QTest::newRow("info, date 0x9A000000") << info << false << "date" << 64 << 0x05 << 0x9A000000u
                                           << 0x09300000u << true;
    QTest::newRow("info, short") << info << false << "short" << 10 << 0x05 << 0u << 0u << false;
    QTest::newRow("hwid") << int(CMD_HWID_INFO) << false << "" << 64 << 0x09 << 0u << 0u << true;
    QTest::newRow("hwid, short") << int(CMD_HWID_INFO) << false << "short" << 3 << 0x09 << 0u << 0u
                                 << false;
}

void TestVirtualLens::queries()
{
    QFETCH(int, cmd);
    QFETCH(bool, lowHalf);
    QFETCH(QString, fault);
    QFETCH(int, len);
    QFETCH(int, byte0);
    QFETCH(quint32, date);
    QFETCH(quint32, timeField);
    QFETCH(bool, valid);

    vlens::Identity id;
    id.time_in_low_half = lowHalf;
    id.hwid = 0x4A5B;
    VirtualLens lens(id);
    if (fault == "checksum")
        lens.faults.info_bad_checksum = true;
    else if (fault == "byte0")
        lens.faults.info_command_byte = 0x06;
    else if (fault == "date")
        lens.faults.info_date = int(0x9A000000u);
    else if (fault == "short")
        lens.faults.short_reply_len = len;

    const auto req = vlens_host::simple_packet(uint8_t(cmd));
    const auto r = lens.receive(req.data(), req.size());
    QVERIFY(r);
    QCOMPARE(int(r->size()), len);
    QCOMPARE(int(r->at(0)), byte0);
    // The fetched bool valid hides the helper of the same name, hence the global qualifier.
    QCOMPARE(::valid(*r), valid);
    if (cmd == CMD_HWID_INFO && len >= 4)
        QCOMPARE(get_le16(r->data() + 2), uint16_t(0x4A5B));
    if (cmd == CMD_PRODUCT_INFO && len == 64) {
        QCOMPARE(get_le32(r->data() + 8), date);
        QCOMPARE(get_le32(r->data() + 12), timeField);
    }
    QVERIFY(lens.violations().empty());
}

// silentAt and badAt list script indices of a 2500-byte update. updated stays true where merely a
// reply is lost, cut or spoiled, because the lens has acted on the packet anyway; it is false only
// where the disconnect does not confirm the announced stamps.
void TestVirtualLens::faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QList<int>>("silentAt");
    QTest::addColumn<QList<int>>("badAt");
    QTest::addColumn<int>("replyLen");
    QTest::addColumn<int>("byte1");
    QTest::addColumn<bool>("otherStamps");
    QTest::addColumn<bool>("updated");

    using L = QList<int>;
    QTest::newRow("no ack of block 1") << int(NoAck) << L{ACK1} << L{} << 64 << 1 << false << true;
    QTest::newRow("bad ack of block 2") << int(BadAck) << L{} << L{ACK2} << 64 << 1 << false << true;
    QTest::newRow("disconnect refuses") << int(Refuses) << L{} << L{} << 64 << 0 << false << false;
    // byte1 is still 1 here: the lens agrees but returns stamps other than those sent, so it keeps
    // its old ones.
    QTest::newRow("disconnect, other stamps") << int(OtherStamps) << L{} << L{} << 64 << 1 << true << false;
    QTest::newRow("connect unanswered") << int(SilentConnect) << L{CONNECT} << L{} << 64 << 1 << false << true;
    QTest::newRow("nothing answered") << int(SilentAll) << L{CONNECT, ACK0, ACK1, ACK2, FINISH, DISCONNECT}
                                      << L{} << 64 << 1 << false << true;
    QTest::newRow("short replies") << int(ShortReply) << L{} << L{} << 10 << 1 << false << true;
    QTest::newRow("disconnect reply spoiled") << int(BadDisconnectReply) << L{} << L{DISCONNECT} << 64 << 1
                                              << false << true;
}

// Runs a correct script against a lens with one fault. In every row the payload must arrive whole
// and no violation be noted, since the fault lies with the lens.
void TestVirtualLens::faults()
{
    QFETCH(int, fault);
    QFETCH(QList<int>, silentAt);
    QFETCH(QList<int>, badAt);
    QFETCH(int, replyLen);
    QFETCH(int, byte1);
    QFETCH(bool, otherStamps);
    QFETCH(bool, updated);

    VirtualLens lens;
    switch (Fault(fault)) {
    case NoAck: lens.faults.no_ack_block = 1; break;
    case BadAck: lens.faults.bad_ack_block = 2; break;
    case Refuses: lens.faults.disconnect_refuses = true; break;
    case OtherStamps: lens.faults.disconnect_other_stamps = true; break;
    case SilentConnect: lens.faults.silent_command = CMD_CONNECT; break;
    case SilentAll: lens.faults.silent_all = true; break;
    case ShortReply: lens.faults.short_reply_len = replyLen; break;
    case BadDisconnectReply: lens.faults.bad_checksum_command = CMD_DISCONNECT; break;
    }
    const Update u = update_of(2500);
    const Transcript t = run(lens, script_of(u));

    const QList<int> answered{CONNECT, ACK0, ACK1, ACK2, FINISH, DISCONNECT};
    for (int i = 0; i < int(t.size()); ++i) {
        const bool expected = answered.contains(i) && !silentAt.contains(i);
        QVERIFY2(bool(t[size_t(i)]) == expected, qPrintable(QString("packet %1").arg(i)));
        if (!t[size_t(i)])
            continue;
        QCOMPARE(int(t[size_t(i)]->size()), replyLen);
        if (replyLen == 64)
            QCOMPARE(valid(*t[size_t(i)]), !badAt.contains(i));
    }
    QVERIFY(lens.violations().empty());
    QVERIFY(lens.payload() == u.payload);
    QCOMPARE(lens.updated(), updated);
    QCOMPARE(lens.date(), updated ? u.date : vlens::Identity{}.date);
    if (t[DISCONNECT]) {
        const Report &d = *t[DISCONNECT];
        QCOMPARE(int(d[1]), byte1);
        if (replyLen == 64)
            QCOMPARE(get_le32(d.data() + 8) != u.date || get_le32(d.data() + 12) != u.time, otherStamps);
    }
}

// what is a piece of the expected violation text. unanswered is an index in the altered script
// where no reply may come, or -1 when that is not checked.
void TestVirtualLens::violations_data()
{
    QTest::addColumn<int>("mutation");
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("unanswered");

    QTest::newRow("bad data checksum") << int(BadDataChecksum) << "bad checksum" << ACK0;
    QTest::newRow("packets swapped") << int(SwappedSequence) << "out of sequence" << ACK0;
    // The block is still acknowledged, as the lens notes the difference but takes the packet.
    QTest::newRow("broken 19th packet") << int(Broken19th) << "bytes 20..59 differ" << -1;
    QTest::newRow("unknown command") << int(UnknownCommand) << "unknown command 0x33" << 1;
    QTest::newRow("block size 512") << int(BlockSize512) << "block size 512" << -1;
    QTest::newRow("wrong packet count") << int(WrongPktNum) << "56 data packets announced" << -1;
    QTest::newRow("data marker") << int(DataMarker) << "byte 1 is 0x57" << ACK0;
    QTest::newRow("disconnect date") << int(DisconnectDate) << "disconnect: date" << -1;
    QTest::newRow("early finish") << int(EarlyFinish) << "finish after 2 of 3 blocks" << -1;
    QTest::newRow("padding not zero") << int(NonzeroPadding) << "after the payload's end is not zero" << -1;
    QTest::newRow("63-byte report") << int(ShortRequest) << "report of 63 bytes" << FINISH;
    QTest::newRow("data before connect") << int(DataBeforeConnect) << "while not connected" << -1;
}

void TestVirtualLens::violations()
{
    QFETCH(int, mutation);
    QFETCH(QString, what);
    QFETCH(int, unanswered);

    Update u = update_of(2500);
    Script s = script_of(u);
    switch (Mutation(mutation)) {
    // Left unsealed, since the checksum itself is to be wrong.
    case BadDataChecksum: s[ACK0][30] ^= 1; break;
    // These are data packets 4 and 5. The lens drops 5, takes 4, then still waits for 5, so every
    // later data packet is dropped too.
    case SwappedSequence: std::swap(s[5], s[6]); break;
    case Broken19th: s[ACK0][40] ^= 1; reseal(s[ACK0]); break;
    case UnknownCommand: {
        const auto p = vlens_host::simple_packet(0x33);
        s.insert(s.begin() + 1, std::vector<uint8_t>(p.begin(), p.end()));
        break;
    }
    case BlockSize512: put_le16(s[CONNECT].data() + 8, 512); reseal(s[CONNECT]); break;
    // The lens takes packets 0 to 55 and drops 56, the last one of block 2.
    case WrongPktNum: put_le16(s[CONNECT].data() + 2, 56); reseal(s[CONNECT]); break;
    case DataMarker: s[1][1] = 0x57; reseal(s[1]); break;
    case DisconnectDate: {
        Update other = u;
        other.date = 0x20230725;
        const auto p = vlens_host::disconnect_packet(other);
        s[DISCONNECT].assign(p.begin(), p.end());
        break;
    }
    case EarlyFinish: {
        auto fin = s[FINISH];
        s.erase(s.begin() + FINISH);
        // The finish goes in before the first packet of block 2, when two of three blocks are in.
        // The insertion point lies before the erased entry, so the erase has not moved it.
        s.insert(s.begin() + ACK1 + 1, fin);
        break;
    }
    // Block 2 holds 2500 - 2048 = 452 payload bytes. Byte 6 of its last packet is block byte 1008
    // + 2 = 1010, in the padding, and lies before the repeated bytes from 20 on, so that
    // comparison does not fire.
    case NonzeroPadding: s[ACK2][6] = 0xAA; reseal(s[ACK2]); break;
    case ShortRequest: s[FINISH].resize(63); break;
    // The lens then drops all data, and even the finish and the disconnect count as violations;
    // the disconnect is answered all the same.
    case DataBeforeConnect: s.erase(s.begin()); break;
    }

    VirtualLens lens;
    const Transcript t = run(lens, s);
    const std::string all = joined(lens.violations());
    QVERIFY2(all.find(what.toStdString()) != std::string::npos, all.c_str());
    if (unanswered >= 0)
        QVERIFY(!t[size_t(unanswered)]);
    // Whatever went wrong, the lens refuses the update at disconnect.
    QVERIFY(t.back());
    QCOMPARE(int(t.back()->at(1)), 0);
    QVERIFY(!lens.updated());
    QCOMPARE(lens.date(), vlens::Identity{}.date);
}

QTEST_APPLESS_MAIN(TestVirtualLens)
#include "tst_virtual_lens.moc"
