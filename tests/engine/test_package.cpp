// Package files: header decoding in both layouts, the checksum, and the
// transfer loader with its codes and the geometry it leaves.
#include "dfu_builder.h"
#include "engine_fixture.h"
#include "fm_typedef.h"
#include "package_header.h"

// Builds or reads package images in memory, hands them to a fresh engine or straight to the
// decoding helpers, and compares the fields that come out with known values. Most checks go
// through load(), which returns 0 or a negative code and leaves header, payload, block counts and
// stamp in the engine. The data slots supply rows that the slot of the same name fetches by column
// name, so names and types must agree in both. Each test makes its own engine, so no package state
// passes between rows. The checksum and the two date checks are called directly, without an
// engine.
class TestPackage : public QObject
{
    Q_OBJECT
private slots:
    void shippedPackages_data();
    void shippedPackages();
    void geometry_data();
    void geometry();
    void refusedPackagesChangeNothing_data();
    void refusedPackagesChangeNothing();
    void largestPackageLoads();
    void descriptionsByReader();
    void fullProductName();
    void layoutB_data();
    void layoutB();
    void checksum_data();
    void checksum();
    void dateCheck_data();
    void dateCheck();
    void lensStampCheck_data();
    void lensStampCheck();
};

// Block counts are the payload length divided by 1024 and rounded up: 113136 / 1024 is 110.5, so
// 111, and 194032 / 1024 is 189.5, so 190. The stamp packs the twelve digits of the date text as
// one hex digit each, with four zero digits behind them, and ver is the hour and minute part:
// 202307241440 gives 0x1440.
void TestPackage::shippedPackages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("desc");
    QTest::addColumn<quint64>("stamp");
    QTest::addColumn<int>("ver");
    QTest::newRow("r") << "halvex40r.dfu" << 113136 << 111 << "Halvex-40R"
                       << "Halvex-40R  V110  202307241440" << Q_UINT64_C(0x2023072414400000) << 0x1440;
    QTest::newRow("s") << "halvex40s.dfu" << 194032 << 190 << "Halvex-40s"
                       << "Halvex-40s  V11  202603231558" << Q_UINT64_C(0x2026032315580000) << 0x1558;
}

void TestPackage::shippedPackages()
{
    QFETCH(QString, file);
    QFETCH(int, len);
    QFETCH(int, blocks);
    QFETCH(QString, product);
    QFETCH(QString, desc);
    QFETCH(quint64, stamp);
    QFETCH(int, ver);
    const QByteArray pkg = shipped_package(file.toLatin1().constData());
    // Checked apart from load(), so a damaged package shows up here and not as a puzzling field
    // mismatch further down.
    QVERIFY(is_package_intact(reinterpret_cast<const uint8_t *>(pkg.constData()), uint32_t(pkg.size())));
    auto hid = make_engine();
    QCOMPARE(load(*hid, pkg), 0);
    QCOMPARE(int(hid->fm_len), len);
    QCOMPARE(int(hid->fm_block_num), blocks);
    // A 1024-byte block travels as 19 packets, 18 of 56 bytes and one of 16. The last block counts
    // in full even when the payload fills only part of it.
    QCOMPARE(int(hid->fm_pkt_num), blocks * 19);
    QCOMPARE(int(hid->fm_block_size), 1024);
    QCOMPARE(int(hid->fm_block_pkts), 19);
    QCOMPARE(hid->fm_product, product);
    QCOMPARE(hid->fm_desc, desc);
    QCOMPARE(hid->fm_stamp, stamp);
    QCOMPARE(int(hid->fm_ver), ver);
    // The upper half of the stamp is the date and the lower half the time, so 0x2023072414400000
    // splits into 0x20230724 and 0x14400000.
    QCOMPARE(hid->fm_date, uint32_t(stamp >> 32));
    QCOMPARE(hid->fm_time, uint32_t(stamp));
    QCOMPARE(QByteArray(hid->fm_date_text), pkg.mid(44, 12));
    // The payload starts right after the 76-byte header. As mid(76) runs to the end of the
    // package, this also proves that fm_len covers all of it.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(hid->fm_buf), len), pkg.mid(76));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(hid->fm_header), 76), pkg.left(76));
}

// Rows sit on both sides of a block boundary: 2048 bytes fill exactly two blocks, while 2049 need
// a third for a single byte. A rounding that adds a block too many fails at 1024 and 2048, one
// that rounds down fails at 1 and 2049.
void TestPackage::geometry_data()
{
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("blocks");
    QTest::newRow("1 byte") << 1 << 1;
    QTest::newRow("1000") << 1000 << 1;
    QTest::newRow("1024") << 1024 << 1;
    QTest::newRow("2048") << 2048 << 2;
    QTest::newRow("2049") << 2049 << 3;
    QTest::newRow("2500") << 2500 << 3;
}

void TestPackage::geometry()
{
    QFETCH(int, payload);
    QFETCH(int, blocks);
    auto hid = make_engine();
    QCOMPARE(load(*hid, build_dfu(header_r(), pseudo_random_payload(1, payload))), 0);
    QCOMPARE(int(hid->fm_len), payload);
    QCOMPARE(int(hid->fm_block_num), blocks);
    QCOMPARE(int(hid->fm_pkt_num), blocks * 19);
}

// Code -3 stands for a format text that is not accepted and for input without any payload, -2 for
// a package over the size limit.
void TestPackage::refusedPackagesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("pkg");
    QTest::addColumn<int>("code");
    DfuHeader s = header_r();
    s.format = "0.3";
    QTest::newRow("format 0.3") << build_dfu(s, pseudo_random_payload(2, 300)) << -3;
    // A longer text that merely begins like a numbered format must be refused too, so comparing
    // just a prefix would fail here.
    s.format = "0.4x";
    QTest::newRow("format 0.4x") << build_dfu(s, pseudo_random_payload(2, 300)) << -3;
    QTest::newRow("header only") << build_dfu(header_r(), {}) << -3;
    QTest::newRow("shorter than a header") << build_dfu(header_r(), {}).left(40) << -3;
    QTest::newRow("empty") << QByteArray() << -3;
    // The 76 header bytes count towards the limit, so this payload brings the whole package to
    // 0x200001 bytes, one more than the largest that loads.
    QTest::newRow("2 MiB and one byte") << build_dfu(header_r(), QByteArray(0x200001 - 76, '\x5a')) << -2;
}

// A good package is loaded first, so that a loader which writes engine fields or copies bytes
// before it has finished checking is caught. The refused rows differ from it in length and
// payload, and 1500 bytes must still stand as two blocks afterwards.
void TestPackage::refusedPackagesChangeNothing()
{
    QFETCH(QByteArray, pkg);
    QFETCH(int, code);
    auto hid = make_engine();
    const QByteArray before = build_dfu(header_r(), pseudo_random_payload(9, 1500));
    QCOMPARE(load(*hid, before), 0);
    QCOMPARE(load(*hid, pkg), code);
    QCOMPARE(int(hid->fm_len), 1500);
    QCOMPARE(int(hid->fm_block_num), 2);
    QCOMPARE(hid->fm_stamp, Q_UINT64_C(0x2023072414400000));
    QCOMPARE(hid->fm_product, QString("Halvex-40R"));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(hid->fm_buf), 1500), before.mid(76));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(hid->fm_header), 76), before.left(76));
}

// The accepting side of the size limit: header and payload together make exactly 0x200000 bytes.
// The payload falls 76 bytes short of 2048 full blocks, and rounding up still gives 2048.
void TestPackage::largestPackageLoads()
{
    auto hid = make_engine();
    QCOMPARE(load(*hid, build_dfu(header_r(), QByteArray(0x200000 - 76, '\x01'))), 0);
    QCOMPARE(hid->fm_len, uint32_t(0x200000 - 76));
    QCOMPARE(int(hid->fm_block_num), 2048);
}

// Two readers decode the same header and format its description differently when the label is
// empty: load() leaves one space between product and date, load_fm_header() two. Both spellings
// are pinned, so merging the two readers would change visible text.
void TestPackage::descriptionsByReader()
{
    DfuHeader s = header_r();
    s.label.clear();
    QByteArray pkg = build_dfu(s, pseudo_random_payload(4, 100));
    auto hid = make_engine();
    QCOMPARE(load(*hid, pkg), 0);
    QCOMPARE(hid->fm_desc, QString("Halvex-40R 202307241440"));
    fm_typedef fm;
    // The descriptor points into pkg's own buffer, so pkg must stay alive and unmodified while fm
    // is read.
    fm.data = reinterpret_cast<uint8_t *>(pkg.data());
    fm.size = uint32_t(pkg.size());
    hid->load_fm_header(&fm);
    QCOMPARE(fm.desc, QString("Halvex-40R  202307241440"));
    QCOMPARE(fm.product_name, QString("Halvex-40R"));
    QCOMPARE(QByteArray(fm.product_text), QByteArray("Halvex-40R"));
    QCOMPARE(QByteArray(fm.date_text), QByteArray("202307241440"));
    QCOMPARE(fm.stamp, Q_UINT64_C(0x2023072414400000));
    QCOMPARE(int(fm.ver), 0x1440);

    // Another format text: the descriptor keeps its numbers, texts are cleared.
    s.format = "0.5";
    QByteArray other = build_dfu(s, pseudo_random_payload(4, 100));
    // The size set earlier still fits, since this package has the same header size and the same
    // 100-byte payload.
    fm.data = reinterpret_cast<uint8_t *>(other.data());
    hid->load_fm_header(&fm);
    QCOMPARE(QByteArray(fm.product_text), QByteArray());
    QCOMPARE(fm.stamp, Q_UINT64_C(0x2023072414400000));
}

// The name takes 32 characters, and all of them must come back with nothing of the neighbouring
// fields attached, both in the product and at the start of the description.
void TestPackage::fullProductName()
{
    DfuHeader s = header_r();
    s.product = QByteArray("Halvex-40R-Long-Product-Name-32B");
    // Guards the test data: an edited, shorter name would still pass the checks below without
    // trying the full length.
    QCOMPARE(s.product.size(), 32);
    auto hid = make_engine();
    QCOMPARE(load(*hid, build_dfu(s, pseudo_random_payload(5, 100))), 0);
    QCOMPARE(hid->fm_product, QString::fromLatin1(s.product));
    QCOMPARE(hid->fm_desc, QString::fromLatin1(s.product) + "  V110  202307241440");
}

void TestPackage::layoutB_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("ver");
    // The first three numbers of the version become the upper three hex digits and the lowest
    // digit stays zero, so 1.2.3 gives 0x1230. Further numbers, as in the next row, change
    // nothing.
    QTest::newRow("short version") << QByteArray("1.2.3") << 0x1230;
    // Byte 54 is set and byte 55 NUL: only byte 55 tells the layouts apart.
    QTest::newRow("11-character version") << QByteArray("1.2.3.4.5.6") << 0x1230;
}

void TestPackage::layoutB()
{
    QFETCH(QByteArray, version);
    QFETCH(int, ver);
    DfuHeader s;
    s.product = "Halvex-40R";
    s.layout_b = true;
    s.b_version = version;
    s.b_date = "20230724";
    s.b_time = "1440";
    const QByteArray pkg = build_dfu(s, pseudo_random_payload(6, 100));
    auto hid = make_engine();
    QCOMPARE(load(*hid, pkg), 0);
    // In this layout ver comes from the version text and not from the time, which would have given
    // 0x1440.
    QCOMPARE(int(hid->fm_ver), ver);
    QCOMPARE(hid->fm_date, 0x20230724u);
    QCOMPARE(hid->fm_time, 0x14400000u);
    // The field that holds the twelve date digits in the other layout holds the version text here.
    QCOMPARE(QByteArray(hid->fm_date_text), version);
}

void TestPackage::checksum_data()
{
    QTest::addColumn<int>("payload");
    // With the 76-byte header the packages are 1076 to 1079 bytes long, so the rows leave 0, 1, 2
    // and 3 bytes after the last whole word.
    for (int extra = 0; extra < 4; ++extra)
        QTest::addRow("payload 1000+%d", extra) << 1000 + extra;
}

void TestPackage::checksum()
{
    QFETCH(int, payload);
    QByteArray pkg = build_dfu(header_r(), pseudo_random_payload(8, payload));
    auto intact = [](const QByteArray &p) {
        return is_package_intact(reinterpret_cast<const uint8_t *>(p.constData()), uint32_t(p.size()));
    };
    QVERIFY(intact(pkg));
    // The 1 to 3 bytes after the last whole word are not covered.
    if (pkg.size() % 4 != 0) {
        pkg[pkg.size() - 1] = char(pkg[pkg.size() - 1] ^ 0xFF);
        QVERIFY(intact(pkg));
    }
    // One flipped bit inside a covered word is enough to fail the check.
    pkg[200] = char(pkg[200] ^ 0x01);
    QVERIFY(!intact(pkg));
    // Shorter than a header, so it must be rejected. The byte changed above lies beyond these 40
    // and plays no part.
    QVERIFY(!intact(pkg.left(40)));
}

// This check is looser than the one for lens stamps: it wants decimal digits and an upper bound,
// and lets zero through.
void TestPackage::dateCheck_data()
{
    QTest::addColumn<uint>("date");
    QTest::addColumn<bool>("valid");
    QTest::newRow("2023-07-24") << 0x20230724u << true;
    QTest::newRow("nibble A") << 0x2023072Au << false;
    QTest::newRow("9099-12-31") << 0x90991231u << true;
    // All digits are decimal here, so the bound alone refuses it; the last accepted row is
    // 9099-12-31.
    QTest::newRow("9100") << 0x91000000u << false;
    QTest::newRow("zero") << 0u << true;
    QTest::newRow("top nibble A") << 0x9A000000u << false;
}

void TestPackage::dateCheck()
{
    QFETCH(uint, date);
    QFETCH(bool, valid);
    QCOMPARE(is_fm_date_valid(date), valid);
}

// What a lens reports is held to a calendar and a clock, both halves alike.
void TestPackage::lensStampCheck_data()
{
    QTest::addColumn<uint>("date");
    QTest::addColumn<uint>("time");
    QTest::addColumn<bool>("valid");
    // The time keeps hour and minute in its upper half and zeros below, so 14:40 is 0x14400000. In
    // the refused rows one half is valid, which pins the refusal on the other.
    QTest::newRow("2023-07-24 14:40") << 0x20230724u << 0x14400000u << true;
    QTest::newRow("first and last minute") << 0x20231231u << 0x23590000u << true;
    QTest::newRow("midnight, 1 January") << 0x20240101u << 0u << true;
    QTest::newRow("time nibble F") << 0x20220315u << 0x09ff0000u << false;
    QTest::newRow("time in the low half") << 0x20220315u << 0x00000930u << false;
    QTest::newRow("hour 24") << 0x20220315u << 0x24000000u << false;
    QTest::newRow("minute 60") << 0x20220315u << 0x09600000u << false;
    QTest::newRow("month 13") << 0x20221315u << 0x09300000u << false;
    QTest::newRow("month 00") << 0x20220015u << 0x09300000u << false;
    QTest::newRow("day 00") << 0x20220300u << 0x09300000u << false;
    QTest::newRow("day 32") << 0x20220332u << 0x09300000u << false;
    QTest::newRow("date nibble A") << 0x20220A15u << 0x09300000u << false;
    QTest::newRow("29 February, leap year") << 0x20240229u << 0x09300000u << true;
    QTest::newRow("29 February, common year") << 0x20230229u << 0x09300000u << false;
    QTest::newRow("30 February") << 0x20240230u << 0x09300000u << false;
    // Month, day and time are all valid, so the year alone causes the refusal.
    QTest::newRow("year 0000") << 0x00000101u << 0x09300000u << false;
}

void TestPackage::lensStampCheck()
{
    QFETCH(uint, date);
    QFETCH(uint, time);
    QFETCH(bool, valid);
    QCOMPARE(is_lens_stamp_valid(date, time), valid);
}

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
