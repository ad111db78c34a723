// The committed packages under resources/fms are exactly what the generator
// builds, their checksums hold, and brimlock-mkdfu rebuilds them.
#include "dfu_builder.h"
#include "package_header.h"
#include "packet.h"
#include "shipped_packages.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks package files in three ways: the bytes on disk against an in-process build and their own
// header fields, a separate mkdfu process run with explicit options, and one run of its --shipped
// option. The helpers supply raw bytes, the package lookup and the tool's exit code. Tests that
// start the tool write into a temporary folder and only read the committed files. Qt Test runs a
// slot once for each row that its _data partner adds.
const uint8_t *u8(const QByteArray &a)
{
    return reinterpret_cast<const uint8_t *>(a.constData());
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, the same result as a file of zero bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString committed(const QString &name)
{
    return QStringLiteral(BRIMLOCK_FMS_DIR "/") + name;
}

ShippedPackage shipped(const QByteArray &name)
{
    for (const ShippedPackage &p : shipped_packages()) {
        if (p.file_name == name)
            return p;
    }
    // An unknown name gives a default entry, not an error.
    return {};
}

int run_mkdfu(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(MKDFU_PATH), args);
    // A failed start, a run beyond 30 seconds and a crash all give -1, which differs from the 0
    // the tests expect.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

} // namespace

class TstShippedPackages : public QObject {
    Q_OBJECT
private slots:
    void committed_files_match_generator_data();
    void committed_files_match_generator();
    void mkdfu_options_rebuild_committed_file_data();
    void mkdfu_options_rebuild_committed_file();
    void mkdfu_shipped_rebuilds_both();
};

void TstShippedPackages::committed_files_match_generator_data()
{
    // QFETCH finds values by these names and needs the same types, so a column and its fetch
    // change together.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<uint>("checksum");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QByteArray>("date_text");
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<quint64>("stamp");

    // The stamp is the date text read as hex digits with four zeros appended: 202307241440 becomes
    // 0x2023072414400000.
    QTest::newRow("r") << QByteArray("halvex40r.dfu") << 113212 << 0x289D19A7u
                       << QByteArray("Halvex-40R") << QByteArray("202307241440")
                       << QByteArray("V110") << Q_UINT64_C(0x2023072414400000);
    QTest::newRow("s") << QByteArray("halvex40s.dfu") << 194108 << 0x04F37180u
                       << QByteArray("Halvex-40s") << QByteArray("202603231558")
                       << QByteArray("V11") << Q_UINT64_C(0x2026032315580000);
}

void TstShippedPackages::committed_files_match_generator()
{
    QFETCH(QByteArray, name);
    QFETCH(int, size);
    QFETCH(uint, checksum);
    QFETCH(QByteArray, product);
    QFETCH(QByteArray, date_text);
    QFETCH(QByteArray, label);
    QFETCH(quint64, stamp);

    const QByteArray file = read_file(committed(QString::fromLatin1(name)));
    // A mismatch ends the test here, so the fixed offsets below are read only from a file of the
    // expected length.
    QCOMPARE(file.size(), size);
    QVERIFY(file == build_shipped_package(shipped(name)));

    QCOMPARE(get_le32(u8(file)), uint32_t(checksum));
    QVERIFY(is_package_intact(u8(file), uint32_t(file.size())));
    QVERIFY(is_package_format_ok(u8(file)));
    // The payload length is stored at offset 8 and leaves out the header: for r, 113212 - 76 =
    // 113136.
    QCOMPARE(get_le32(u8(file) + 8), uint32_t(size - DFU_HEADER_SIZE));
    // Offset 75 is the last byte of the 76-byte header.
    QCOMPARE(file.at(75), '\0');

    const PackageTexts t = decode_package_texts(u8(file));
    QCOMPARE(t.product, product);
    QCOMPARE(t.date_text, date_text);
    QCOMPARE(t.label, label);
    QCOMPARE(quint64(decode_package_stamps(u8(file)).stamp), stamp);
}

void TstShippedPackages::mkdfu_options_rebuild_committed_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("r") << QStringLiteral("halvex40r.dfu")
                       << QStringList{"--product", "Halvex-40R", "--date-text", "202307241440",
                                      "--label", "V110", "--payload-len", "113136",
                                      "--seed", "0x40520724"};
    // The payload length follows from the size in the other table, 194108 - 76 = 194032, so both
    // change together.
    QTest::newRow("s") << QStringLiteral("halvex40s.dfu")
                       << QStringList{"--product", "Halvex-40s", "--date-text", "202603231558",
                                      "--label", "V11", "--payload-len", "194032",
                                      "--seed", "0x40530323"};
}

void TstShippedPackages::mkdfu_options_rebuild_committed_file()
{
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    // The folder is deleted when dir goes out of scope, also when a failed check returns early.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(name);
    QCOMPARE(run_mkdfu(args + QStringList{"-o", out}), 0);
    QVERIFY(read_file(out) == read_file(committed(name)));
}

void TstShippedPackages::mkdfu_shipped_rebuilds_both()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(run_mkdfu({"--shipped", dir.path()}), 0);
    for (const QString name : {"halvex40r.dfu", "halvex40s.dfu"}) {
        const QByteArray built = read_file(dir.filePath(name));
        // Two failed reads would both be empty and compare equal, so the new file must have
        // content first.
        QVERIFY(!built.isEmpty());
        QVERIFY2(built == read_file(committed(name)), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TstShippedPackages)
#include "tst_shipped_packages.moc"
