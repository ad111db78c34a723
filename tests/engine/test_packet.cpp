// Packet checksums, request layouts and the digit-text helper, checked
// against known vectors and against a bitwise reference of the CRC.
#include "packet.h"

#include <QRandomGenerator>
#include <QtTest>
#include <cstring>

namespace {

// The CRC rule written out bit by bit, as the lens's CRC unit runs it.
uint32_t reference_crc(const uint32_t *words, int count)
{
    // With a count of zero or less the loop never runs and this start value is the result, just as
    // the tested functions are expected to return it.
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i) {
        uint32_t w = words[i];
        for (int b = 0; b < 32; ++b) {
            // The top bits of crc and w decide together whether the polynomial is applied, and
            // both shift left by one, so each word is taken from its highest bit down. Nothing is
            // inverted at the end.
            crc = ((crc ^ w) & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            w <<= 1;
        }
    }
    return crc;
}

// Copies raw bytes into a type that QCOMPARE can compare by content and print on a mismatch.
QByteArray bytes(const uint8_t *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

} // namespace

// Works on plain local buffers without an engine or a lens. Fixed vectors pin the byte layout,
// while the bitwise reference covers many word counts.
class TestPacket : public QObject
{
    Q_OBJECT
private slots:
    void simpleRequestChecksum_data();
    void simpleRequestChecksum();
    void tableMatchesBitwiseRule();
    void singleWordAndEmptyCounts();
    void validityFollowsContent();
    void shortLengths_data();
    void shortLengths();
    void digitText_data();
    void digitText();
    void connectRequestForPackageR();
    void disconnectRequest();
};

// The expected values are the last four packet bytes in wire order, lowest byte first: DD E4 3C 7C
// is the word 0x7C3CE4DD.
void TestPacket::simpleRequestChecksum_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("crc");
    QTest::newRow("product info") << int(CMD_PRODUCT_INFO) << QByteArray::fromHex("DDE43C7C");
    QTest::newRow("hardware id") << int(CMD_HWID_INFO) << QByteArray::fromHex("92C23ABC");
    QTest::newRow("finish") << int(CMD_FINISH) << QByteArray::fromHex("1AAA6CAF");
}

void TestPacket::simpleRequestChecksum()
{
    QFETCH(int, cmd);
    QFETCH(QByteArray, crc);
    uint8_t pkt[64];
    // Filled with a nonzero pattern so that a byte the builder forgets to clear shows up in the
    // comparison of bytes 1 to 59.
    std::memset(pkt, 0xEE, sizeof pkt);
    build_simple_request(pkt, uint8_t(cmd));
    QCOMPARE(bytes(pkt + 60, 4), crc);
    QCOMPARE(bytes(pkt + 1, 59), QByteArray(59, '\0'));

    // The same value through the word interface over the packet's 15 words.
    uint32_t words[15];
    for (int i = 0; i < 15; ++i)
        words[i] = get_le32(pkt + 4 * i);
    QCOMPARE(calc_packet_checksum(words, 15), get_le32(pkt + 60));
}

void TestPacket::tableMatchesBitwiseRule()
{
    // The fixed seed repeats the same words in each run, so a failure can be reproduced.
    QRandomGenerator rng(0x5eed);
    for (int round = 0; round < 200; ++round) {
        uint32_t words[40];
        // The bound is exclusive, giving 0 to 40 words, which is what words and the 160 bytes of
        // raw can hold.
        const int count = int(rng.bounded(41));
        for (int i = 0; i < count; ++i)
            words[i] = rng.generate();
        QCOMPARE(calc_packet_checksum(words, count), reference_crc(words, count));
        uint8_t raw[160];
        for (int i = 0; i < count; ++i)
            put_le32(raw + 4 * i, words[i]);
        // The byte variant must read each word lowest byte first, matching how put_le32 stored it.
        QCOMPARE(calc_checksum_le_bytes(raw, count), reference_crc(words, count));
    }
}

void TestPacket::singleWordAndEmptyCounts()
{
    const uint32_t w = 0x12345678u;
    QCOMPARE(calc_packet_checksum(&w, 1), 0xDF8A8A2Bu);
    QCOMPARE(calc_packet_checksum(&w, 0), 0xFFFFFFFFu);
    QCOMPARE(calc_packet_checksum(&w, -3), 0xFFFFFFFFu);
}

void TestPacket::validityFollowsContent()
{
    uint8_t pkt[64] = {CMD_CONNECT, 0, 7};
    update_packet_check(pkt, 64);
    QVERIFY(is_packet_valid(pkt, 64));
    pkt[30] ^= 0x01;
    QVERIFY(!is_packet_valid(pkt, 64));
    // The packet has to be valid again before the next change, otherwise the last check would pass
    // without testing the checksum bytes.
    update_packet_check(pkt, 64);
    QVERIFY(is_packet_valid(pkt, 64));
    pkt[63] ^= 0x80;
    QVERIFY(!is_packet_valid(pkt, 64));
}

// These lengths leave 0 to 3 bytes ahead of the four checksum bytes, less than one word. The CRC
// then runs over no words and stays 0xFFFFFFFF: with length 6 it lands in bytes 2 to 5.
void TestPacket::shortLengths_data()
{
    QTest::addColumn<int>("len");
    for (int len = 4; len <= 7; ++len)
        QTest::addRow("len %d", len) << len;
}

void TestPacket::shortLengths()
{
    QFETCH(int, len);
    uint8_t pkt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    update_packet_check(pkt, len);
    QCOMPARE(get_le32(pkt + len - 4), 0xFFFFFFFFu);
    QVERIFY(is_packet_valid(pkt, len));
    pkt[len - 1] = 0xFE;
    QVERIFY(!is_packet_valid(pkt, len));
}

// Up to eight characters each give one hex digit from the left, and missing ones count as zero, so
// 1440 becomes 0x14400000. A character that is no digit gives 0 but keeps its place: 2023-07-
// reads as 0x20230070.
void TestPacket::digitText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("value");
    QTest::newRow("date") << QByteArray("20230724") << 0x20230724u;
    QTest::newRow("time then end") << QByteArray("1440") << 0x14400000u;
    QTest::newRow("label") << QByteArray("V110") << 0x01100000u;
    QTest::newRow("empty") << QByteArray("") << 0u;
    QTest::newRow("dashes, eight read") << QByteArray("2023-07-24") << 0x20230070u;
    QTest::newRow("nine digits") << QByteArray("123456789") << 0x12345678u;
    QTest::newRow("twelve digits") << QByteArray("202307241440") << 0x20230724u;
}

void TestPacket::digitText()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, value);
    QCOMPARE(ConvertStrToU32(text.constData()), uint32_t(value));
}

void TestPacket::connectRequestForPackageR()
{
    uint8_t pkt[64];
    // 2109 is 111 blocks of 19 packets. Fields go out lowest byte first: 2109 is 0x083D and is
    // sent as 3D 08, 113136 is 0x1B9F0 and is sent as F0 B9 01 00. Four zero bytes separate the
    // packet count per block from the date.
    build_connect_request(pkt, {2109, 113136, 1024, 19, 0x20230724, 0x14400000});
    QByteArray expected = QByteArray::fromHex("55003D08F0B9010000041300000000002407232000004014");
    // Zeros fill the packet up to byte 60, where the checksum begins.
    expected += QByteArray(60 - expected.size(), '\0');
    expected += QByteArray::fromHex("A66120AC");
    QCOMPARE(bytes(pkt, 64).toHex(' '), expected.toHex(' '));
}

void TestPacket::disconnectRequest()
{
    uint8_t pkt[64];
    build_disconnect_request(pkt, 0x1440, 0x20230724, 0x14400000, "202307241440");
    // The version follows at bytes 2 and 3 as 40 14, the date at 8 to 11 and the time at 12 to 15,
    // each lowest byte first.
    QByteArray expected = QByteArray::fromHex("0200401406060000240723200000401414343430" "00");
    expected += QByteArray(60 - expected.size(), '\0');
    expected += QByteArray::fromHex("9C05AE3F");
    QCOMPARE(bytes(pkt, 64).toHex(' '), expected.toHex(' '));
}

// The tested functions need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestPacket)
#include "test_packet.moc"
