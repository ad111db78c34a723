// The catalogue of carried packages: what the shipped resources give, the
// lookup, the About summary, and packages the catalogue must refuse or
// leave out.
#include "dfu_builder.h"
#include "gui_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Carries the same product, date and label as the shipped Halvex-40R, so tests tell the two apart
// by size or content.
QByteArray r_package(int payload_len = 3000)
{
    DfuHeader config;
    config.product = "Halvex-40R";
    config.date_text = "202307241440";
    config.label = "V110";
    return build_dfu(config, pseudo_random_payload(7, payload_len));
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    // The QFile closes on return, so the bytes are flushed before rcc or read_fmfile opens the
    // path.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Packs the files of `dir` under ":/fms" in a binary resource and
// registers it next to the shipped one.
bool register_extra_fms(const QTemporaryDir &dir, const QStringList &names)
{
    QByteArray qrc = "<RCC><qresource prefix=\"/fms\">\n";
    for (const QString &name : names)
        qrc += "<file>" + name.toUtf8() + "</file>\n";
    qrc += "</qresource></RCC>\n";
    if (!write_file(dir.filePath("extra.qrc"), qrc))
        return false;
    QProcess rcc;
    // The bare names extra.qrc and extra.rcc, and the files listed in the qrc, are all found
    // relative to this directory.
    rcc.setWorkingDirectory(dir.path());
    rcc.start(QStringLiteral(RCC_PATH), {"--binary", "-o", "extra.rcc", "extra.qrc"});
    if (!rcc.waitForFinished(30000) || rcc.exitCode() != 0)
        return false;
    // The resource stays registered after the return; the caller unregisters it by this same path.
    return QResource::registerResource(dir.filePath("extra.rcc"));
}

} // namespace

// The window fills fm_table and fm_count while it starts, so a test that adds packages registers
// them before start_window and can unregister them right after.
class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void init() { simhid::reset(); }

    void shipped_packages_larger_first()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QCOMPARE(w->fm_count, 2);
        QCOMPARE(w->fm_table[0].size, 194108u);
        QCOMPARE(w->fm_table[0].product_name, QStringLiteral("Halvex-40s"));
        // The stamp is the date text read as hex digits, 202603231558 followed by four zeros, so
        // comparing stamps as numbers compares the dates.
        QCOMPARE(w->fm_table[0].stamp, Q_UINT64_C(0x2026032315580000));
        QCOMPARE(w->fm_table[0].desc, QStringLiteral("Halvex-40s  V11  202603231558"));
        QCOMPARE(w->fm_table[1].size, 113212u);
        QCOMPARE(w->fm_table[1].product_name, QStringLiteral("Halvex-40R"));
        QCOMPARE(w->fm_table[1].stamp, Q_UINT64_C(0x2023072414400000));
        // The slot after the last package has null data.
        QVERIFY(w->fm_table[2].data == nullptr);
        QCOMPARE(w->get_fm_info(),
                 QStringLiteral("\r\nHalvex-40s  V11  202603231558\t\r\nHalvex-40R  V110  202307241440\t"));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("name");
        // Index into the table sorted by size, so 0 is Halvex-40s and 1 is Halvex-40R; -1 means
        // that no package is found.
        QTest::addColumn<int>("index");
        QTest::newRow("exact") << "Halvex-40R" << 1;
        QTest::newRow("lower case") << "halvex-40r" << 1;
        QTest::newRow("mixed case") << "hALVEX-40r" << 1;
        QTest::newRow("s variant") << "HALVEX-40S" << 0;
        // Letter case is ignored, but the whole name has to match: no prefixes, and no trimming of
        // blanks.
        QTest::newRow("prefix") << "Halvex-40" << -1;
        QTest::newRow("trailing blank") << "Halvex-40R " << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void lookup()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        // Compares addresses: the lookup must point into the window's own table, not at a copy.
        fm_typedef *expected = index < 0 ? nullptr : &w->fm_table[index];
        QCOMPARE(w->get_fm_ptr(name), expected);
    }

    void read_package_file_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("product");

        const QByteArray good = r_package();
        QByteArray corrupted = good;
        corrupted[100] = char(corrupted[100] ^ 0x01);
        QByteArray odd_tail = r_package(1001);   // length not a multiple of 4
        // Changed after the checksum was made: the byte lies past the last whole 4-byte word,
        // which the sum does not reach, so the package still counts as intact.
        odd_tail[odd_tail.size() - 1] = char(0x5A);
        DfuHeader header_only;
        header_only.product = "Halvex-40R";
        header_only.date_text = "202307241440";
        // Shorter than a header, yet word 0 holds the checksum of the rest.
        QByteArray short_package = good.left(40);
        // With a matching checksum, a mismatch cannot be what gets the short packages refused.
        dfu_fix_checksum(short_package);
        QByteArray eight = good.left(8);
        dfu_fix_checksum(eight);

        QTest::newRow("intact") << good << 1 << "Halvex-40R";
        QTest::newRow("odd length, tail not covered") << odd_tail << 1 << "Halvex-40R";
        QTest::newRow("header only") << build_dfu(header_only, {}) << 1 << "Halvex-40R";
        QTest::newRow("payload byte changed") << corrupted << -1 << "";
        QTest::newRow("shorter than a header") << short_package << -1 << "";
        QTest::newRow("eight bytes") << eight << -1 << "";
        QTest::newRow("three bytes") << QByteArray("abc") << -1 << "";
        QTest::newRow("empty") << QByteArray() << -1 << "";
    }

    void read_package_file()
    {
        QFETCH(QByteArray, bytes);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QTemporaryDir dir;
        const QString path = dir.filePath("p.dfu");
        QVERIFY(write_file(path, bytes));

        fm_typedef fm;
        QTEST(w->read_fmfile(path, &fm), "result");
        QTEST(fm.product_name, "product");
        // Data and product name come together: a refused file leaves both empty, even when its
        // header could be read.
        QCOMPARE(fm.data == nullptr, fm.product_name.isEmpty());
        // The caller owns the buffer; after a refusal this deletes null, which does nothing.
        delete[] fm.data;
    }

    void missing_file_leaves_descriptor_untouched()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        fm_typedef fm;
        // A file that cannot be opened gives the same -1 as a refused package.
        QCOMPARE(w->read_fmfile(QStringLiteral(":/fms/none.dfu"), &fm), -1);
        QVERIFY(fm.data == nullptr);
        QCOMPARE(fm.size, 0u);
    }

    // A corrupted package among the resources takes no slot.
    void corrupted_resource_is_skipped()
    {
        QTemporaryDir dir;
        QFile shipped(QStringLiteral(":/fms/halvex40r.dfu"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        const QByteArray original = shipped.readAll();
        QByteArray corrupted = original;
        corrupted[500] = char(corrupted[500] ^ 0x10);
        // Same size as the r package, and first in name order.
        QVERIFY(write_file(dir.filePath("halvex40a.dfu"), corrupted));
        QVERIFY(register_extra_fms(dir, {"halvex40a.dfu"}));

        BoxAnswerer answerer;
        auto w = start_window(answerer);
        // Done before the checks, since a failing QCOMPARE returns at once and would leave the
        // extra package registered for later tests.
        QVERIFY(QResource::unregisterResource(dir.filePath("extra.rcc")));
        QCOMPARE(w->fm_count, 2);
        QCOMPARE(w->fm_table[0].product_name, QStringLiteral("Halvex-40s"));
        QCOMPARE(w->fm_table[1].product_name, QStringLiteral("Halvex-40R"));
        // Name and size are the same in both files, so only the changed byte shows that slot 1
        // holds the shipped one.
        QCOMPARE(w->fm_table[1].data[500], uint8_t(original[500]));
    }

    // Only names that "*.dfu" matches, in any letter case, are packages;
    // the filter is done by hand, without a regular expression.
    void name_filter_data()
    {
        QTest::addColumn<QString>("name");
        // The two shipped packages, plus one when the extra name matches.
        QTest::addColumn<int>("count");
        QTest::newRow("another extension") << "halvex40x.txt" << 2;
        QTest::newRow(".dfu inside the name") << "halvex40x.dfu.bak" << 2;
        QTest::newRow("upper case") << "HALVEX40X.DFU" << 3;
        // The star may match nothing, so the bare extension counts.
        QTest::newRow("only the extension") << ".dfu" << 3;
    }
    void name_filter()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        // Larger than the shipped packages, so first when it counts.
        QVERIFY(write_file(dir.filePath(name), r_package(200000)));
        QVERIFY(register_extra_fms(dir, {name}));

        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QVERIFY(QResource::unregisterResource(dir.filePath("extra.rcc")));
        QTEST(w->fm_count, "count");
        // Sorted by size, an accepted extra goes before Halvex-40s and Halvex-40R, so the shipped
        // Halvex-40R is last with either count.
        QCOMPARE(w->fm_table[w->fm_count - 1].product_name, QStringLiteral("Halvex-40R"));
    }

    // More packages than the table holds: the largest 100 are kept and
    // nothing is written past the table.
    void more_than_a_table_full()
    {
        QTemporaryDir dir;
        QStringList names;
        for (int i = 0; i < 110; ++i) {
            // Padded to three digits, the names sort in the order of the sizes, smallest first, so
            // keeping just the first 100 by name would keep the wrong ones.
            names << QStringLiteral("extra%1.dfu").arg(i, 3, 10, QChar('0'));
            QVERIFY(write_file(dir.filePath(names.last()), r_package(1000 + 8 * i)));
        }
        QVERIFY(register_extra_fms(dir, names));

        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QVERIFY(QResource::unregisterResource(dir.filePath("extra.rcc")));
        // 110 extra and 2 shipped packages compete for 100 slots, so the 12 smallest drop out.
        QCOMPARE(w->fm_count, FM_TABLE_SIZE);
        for (int i = 0; i < FM_TABLE_SIZE; ++i) {
            QVERIFY(w->fm_table[i].data != nullptr);
            if (i > 0)
                QVERIFY(w->fm_table[i].size <= w->fm_table[i - 1].size);
        }
        // The two shipped packages and the 98 largest extra ones.
        QCOMPARE(w->fm_table[0].size, 194108u);
        QCOMPARE(w->fm_table[1].size, 113212u);
        // Slots 2 to 99 hold the extras from i = 109 down to i = 12, so the last one has a payload
        // of 1000 + 8 * 12 = 1096 bytes.
        QCOMPARE(w->fm_table[99].size, uint32_t(DFU_HEADER_SIZE + 1000 + 8 * 12));
    }
};

// Creates the QApplication that the windows need; as the class is defined in a .cpp file, its moc
// output is included after it.
QTEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
