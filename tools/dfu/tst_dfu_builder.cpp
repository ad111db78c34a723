// The builder's packages, read back through the program's own header decoder.
#include "dfu_builder.h"
#include "shipped_packages.h"
#include "package_header.h"
#include "packet.h"

#include <QtTest>

// Lets a whole DfuHeader travel as a column of the test tables. It must stand outside any
// namespace and before the first use of the type.
Q_DECLARE_METATYPE(DfuHeader)

namespace {

// The pointer is valid only while the array lives and is not changed, so the tests call this again
// for each check.
const uint8_t *u8(const QByteArray &a)
{
    return reinterpret_cast<const uint8_t *>(a.constData());
}

// Returns a copy, so each test may alter its header without touching the next one's.
DfuHeader header_r()
{
    return shipped_packages().at(0).header;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data, runs that first, and then
// runs the test once for each row.
class TstDfuBuilder : public QObject {
    Q_OBJECT
private slots:
    void fixtures_decode_as_described_data();
    void fixtures_decode_as_described();
    void checksum_covers_whole_words_only_data();
    void checksum_covers_whole_words_only();
    void raw_fields_are_written_as_given();
    void texts_too_long_for_their_field_are_refused_data();
    void texts_too_long_for_their_field_are_refused();
    void pseudo_random_payload_is_fixed_by_seed();
};

// The values of a row must follow the order and exact types of these columns. The expected stamps
// hold the decimal digits as hex digits: the text 202307241440 gives date 0x20230724, time
// 0x14400000 and, in layout A, version 0x1440 from the last four digits.
void TstDfuBuilder::fixtures_decode_as_described_data()
{
    QTest::addColumn<DfuHeader>("config");
    QTest::addColumn<int>("payload_len");
    QTest::addColumn<bool>("format_ok");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QByteArray>("date_text");
    QTest::addColumn<QByteArray>("label");   // empty: no label
    QTest::addColumn<uint>("ver");
    QTest::addColumn<uint>("date");
    QTest::addColumn<uint>("time");

    const DfuHeader a = header_r();
    QTest::newRow("layout A") << a << 3000 << true << QByteArray("Halvex-40R")
                              << QByteArray("202307241440") << QByteArray("V110")
                              << 0x1440u << 0x20230724u << 0x14400000u;

    DfuHeader no_label = a;
    no_label.label.clear();
    QTest::newRow("no label") << no_label << 1024 << true << QByteArray("Halvex-40R")
                              << QByteArray("202307241440") << QByteArray()
                              << 0x1440u << 0x20230724u << 0x14400000u;

    // A full name has no NUL, so the decoder must stop after 32 bytes and not run on into the date
    // text. The 5-byte payload also leaves one byte outside the checksum, since 81 bytes hold 20
    // whole words.
    DfuHeader long_name = a;
    long_name.product = QByteArray(32, 'P');
    QTest::newRow("32-byte product") << long_name << 5 << true << QByteArray(32, 'P')
                                     << QByteArray("202307241440") << QByteArray("V110")
                                     << 0x1440u << 0x20230724u << 0x14400000u;

    // The label set in the copied header is not written here. The decoder still reads a label from
    // byte 57, one byte into the date at 56, and so gets 0230724 followed by 1440. The version
    // stamp now comes from the dotted text: 1.2.3 gives 0x1230.
    DfuHeader b = a;
    b.layout_b = true;
    b.b_version = "1.2.3";
    b.b_date = "20230724";
    b.b_time = "1440";
    // The label field overlaps the date and time digits in layout B.
    QTest::newRow("layout B") << b << 2049 << true << QByteArray("Halvex-40R")
                              << QByteArray("1.2.3") << QByteArray("02307241440")
                              << 0x1230u << 0x20230724u << 0x14400000u;

    // Only the format check may fail: the checksum is computed over the altered text, so the
    // package remains intact.
    DfuHeader old_format = a;
    old_format.format = "0.3";
    QTest::newRow("format 0.3") << old_format << 100 << false << QByteArray("Halvex-40R")
                                << QByteArray("202307241440") << QByteArray("V110")
                                << 0x1440u << 0x20230724u << 0x14400000u;

    // The first three characters are right, so this row shows that the fourth byte must be NUL
    // too.
    DfuHeader no_nul = a;
    no_nul.format = "0.4x";
    QTest::newRow("format 0.4x") << no_nul << 100 << false << QByteArray("Halvex-40R")
                                 << QByteArray("202307241440") << QByteArray("V110")
                                 << 0x1440u << 0x20230724u << 0x14400000u;

    // The smallest package: 19 words, of which the checksum covers 18.
    QTest::newRow("header only") << a << 0 << true << QByteArray("Halvex-40R")
                                 << QByteArray("202307241440") << QByteArray("V110")
                                 << 0x1440u << 0x20230724u << 0x14400000u;
}

void TstDfuBuilder::fixtures_decode_as_described()
{
    QFETCH(DfuHeader, config);
    QFETCH(int, payload_len);
    QFETCH(bool, format_ok);
    QFETCH(QByteArray, product);
    QFETCH(QByteArray, date_text);
    QFETCH(QByteArray, label);
    QFETCH(uint, ver);
    QFETCH(uint, date);
    QFETCH(uint, time);

    const QByteArray payload = pseudo_random_payload(11, payload_len);
    const QByteArray pkg = build_dfu(config, payload);
    QCOMPARE(pkg.size(), DFU_HEADER_SIZE + payload_len);
    QCOMPARE(pkg.mid(DFU_HEADER_SIZE), payload);
    QCOMPARE(get_le32(u8(pkg) + 8), uint32_t(payload_len));
    QCOMPARE(pkg.at(75), '\0');
    // Intactness must hold in every row, also where the format is refused, which keeps the two
    // checks independent.
    QVERIFY(is_package_intact(u8(pkg), uint32_t(pkg.size())));
    QCOMPARE(is_package_format_ok(u8(pkg)), format_ok);

    const PackageTexts t = decode_package_texts(u8(pkg));
    QCOMPARE(t.product, product);
    QCOMPARE(t.date_text, date_text);
    QCOMPARE(t.has_label, !label.isEmpty());
    QCOMPARE(t.label, label);

    const PackageStamps s = decode_package_stamps(u8(pkg));
    QCOMPARE(uint(s.ver), ver);
    QCOMPARE(uint(s.date), date);
    QCOMPARE(uint(s.time), time);
}

void TstDfuBuilder::checksum_covers_whole_words_only_data()
{
    QTest::addColumn<int>("payload_len");
    // With the 76 header bytes these lengths leave 0, 1, 2 and 3 bytes after the last whole word.
    for (int len : {1000, 1001, 1002, 1003})
        QTest::addRow("payload %d", len) << len;
}

void TstDfuBuilder::checksum_covers_whole_words_only()
{
    QFETCH(int, payload_len);
    QByteArray pkg = build_dfu(header_r(), pseudo_random_payload(3, payload_len));
    // Rounds down to a multiple of 4: a payload of 1003 makes 1079 bytes, of which 1076 are in
    // whole words.
    const int covered_end = pkg.size() / 4 * 4;
    // The builder stored its own sum; the program's function must arrive at the same one.
    QCOMPARE(get_le32(u8(pkg)), package_checksum(u8(pkg), uint32_t(pkg.size())));

    // The 0 to 3 bytes after the last whole word may hold anything.
    for (int i = covered_end; i < pkg.size(); ++i)
        pkg[i] = char(~pkg.at(i));
    QVERIFY(is_package_intact(u8(pkg), uint32_t(pkg.size())));

    // The last covered byte does count; fixing the checksum mends the package.
    pkg[covered_end - 1] = char(pkg.at(covered_end - 1) ^ 0x01);
    QVERIFY(!is_package_intact(u8(pkg), uint32_t(pkg.size())));
    QVERIFY(dfu_fix_checksum(pkg));
    QVERIFY(is_package_intact(u8(pkg), uint32_t(pkg.size())));
}

// Uses values that a regular package would not hold, to show that the builder passes them through
// unchanged.
void TstDfuBuilder::raw_fields_are_written_as_given()
{
    DfuHeader s = header_r();
    s.payload_len_field = 0xDEADBEEF;
    s.reserved = 0x7E;
    // The label V110 takes bytes 57..60, so XY at 62 leaves the NUL at 61 between them. The second
    // patch lands on the first two payload bytes, which shows that patches are applied after the
    // payload is appended.
    s.patches = {{62, "XY"}, {76, QByteArray(2, '\xAA')}};
    s.fix_checksum = false;
    s.checksum = 0x12345678;

    const QByteArray pkg = build_dfu(s, QByteArray(8, '\0'));
    QCOMPARE(get_le32(u8(pkg)), 0x12345678u);
    QCOMPARE(get_le32(u8(pkg) + 8), 0xDEADBEEFu);
    QCOMPARE(uint8_t(pkg.at(75)), uint8_t(0x7E));
    // The length is given because the expected bytes contain a NUL, at which a plain C string
    // would end.
    QCOMPARE(pkg.mid(57, 7), QByteArray("V110\0XY", 7));
    QCOMPARE(pkg.mid(76), QByteArray("\xAA\xAA\0\0\0\0\0\0", 8));
    QVERIFY(!is_package_intact(u8(pkg), uint32_t(pkg.size())));
}

// Each row breaks one limit, most by a single byte, such as 33 for a product of 32. The header is
// taken afresh before each change, so that a refusal cannot come from the row before.
void TstDfuBuilder::texts_too_long_for_their_field_are_refused_data()
{
    QTest::addColumn<DfuHeader>("config");
    DfuHeader s = header_r();
    s.format = "0.4.1";
    QTest::newRow("format") << s;
    s = header_r();
    s.product = QByteArray(33, 'P');
    QTest::newRow("product") << s;
    s = header_r();
    s.date_text = "2023072414401";
    QTest::newRow("date text") << s;
    s = header_r();
    s.label = QByteArray(19, 'L');
    QTest::newRow("label") << s;
    s = header_r();
    s.layout_b = true;
    s.b_time = "144000000";
    QTest::newRow("layout B time") << s;
    s = header_r();
    // With the test's 4-byte payload the package has 80 bytes, so offset 80 is the first one
    // outside.
    s.patches = {{80, "ab"}};
    QTest::newRow("patch past the end") << s;
}

void TstDfuBuilder::texts_too_long_for_their_field_are_refused()
{
    QFETCH(DfuHeader, config);
    // The payload is valid and not empty, so an empty result can only be the refusal.
    QVERIFY(build_dfu(config, QByteArray(4, 'x')).isEmpty());
}

// From 1, the shift by 13 gives 0x2001, the shift by 17 adds nothing, and the shift by 5 gives
// 0x00042021, stored least significant byte first. A change to the generator would change the
// shipped packages as well.
void TstDfuBuilder::pseudo_random_payload_is_fixed_by_seed()
{
    // xorshift32 from 1 gives 0x00042021 first: pins the shipped payloads.
    QCOMPARE(pseudo_random_payload(1, 4), QByteArray("\x21\x20\x04\x00", 4));
    QCOMPARE(pseudo_random_payload(0, 64), pseudo_random_payload(0x9E3779B9u, 64));
    // 7 bytes need two steps, the second cut to three bytes, and must still match the start of a
    // longer run.
    QCOMPARE(pseudo_random_payload(5, 7), pseudo_random_payload(5, 12).left(7));
    QVERIFY(pseudo_random_payload(5, 64) != pseudo_random_payload(6, 64));
    QVERIFY(pseudo_random_payload(5, 0).isEmpty());
}

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TstDfuBuilder)
#include "tst_dfu_builder.moc"
