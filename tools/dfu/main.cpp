// brimlock-mkdfu: writes a firmware package from command-line options, or
// the two shipped packages with --shipped DIR.
#include "dfu_builder.h"
#include "shipped_packages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

// ok tells a failed read from a valid empty payload, which gives a header-only package.
struct PayloadSource {
    QByteArray bytes;
    bool ok = false;
};

// Returns the exit status 1, so that callers can report and leave in one statement.
int fail(const QString &message)
{
    std::fprintf(stderr, "brimlock-mkdfu: %s\n", qPrintable(message));
    return 1;
}

// An existing file is truncated, and a write that takes fewer bytes than the package holds counts
// as a failure. The printed checksum is computed afresh from the bytes; it equals the stored one
// because header_from leaves fix_checksum on.
int write_package(const QString &path, const QByteArray &pkg)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(pkg) != pkg.size())
        return fail(QStringLiteral("cannot write %1").arg(path));
    std::printf("%s: %lld bytes, payload %lld, checksum 0x%08X\n", qPrintable(path),
                qint64(pkg.size()), qint64(pkg.size() - DFU_HEADER_SIZE),
                unsigned(dfu_checksum(pkg)));
    return 0;
}

// Stops at the first package that cannot be written, leaving those before it on disk. The folder
// must already exist, since opening a file does not create it.
int write_shipped(const QString &dir)
{
    for (const ShippedPackage &p : shipped_packages()) {
        const int rc = write_package(QDir(dir).filePath(QString::fromLatin1(p.file_name)),
                                     build_shipped_package(p));
        if (rc != 0)
            return rc;
    }
    return 0;
}

// A payload file wins over length and seed, which are then not even parsed.
PayloadSource read_payload(const QCommandLineParser &args)
{
    PayloadSource src;
    if (args.isSet("payload-file")) {
        QFile f(args.value("payload-file"));
        if (!f.open(QIODevice::ReadOnly))
            return src;
        src.bytes = f.readAll();
        src.ok = true;
        return src;
    }
    bool len_ok = true;
    bool seed_ok = true;
    // Without a length the payload is empty and the package is 76 bytes.
    const int len = args.isSet("payload-len") ? args.value("payload-len").toInt(&len_ok) : 0;
    // Base 0 lets the prefix choose the base: 0x10 is 16, and 010 is octal 8.
    const quint32 seed = args.value("seed").toUInt(&seed_ok, 0);
    src.ok = len_ok && seed_ok && len >= 0;
    src.bytes = pseudo_random_payload(seed, len);
    return src;
}

// One layout B option is enough to switch layouts, after which build_dfu ignores the date text and
// label. Lengths are not checked here but in build_dfu, and they count encoded bytes: a label
// letter such as é takes two of the 18 in UTF-8.
DfuHeader header_from(const QCommandLineParser &args)
{
    DfuHeader s;
    s.format = args.value("format").toLatin1();
    s.product = args.value("product").toUtf8();
    s.date_text = args.value("date-text").toUtf8();
    s.label = args.value("label").toUtf8();
    s.layout_b = args.isSet("b-version") || args.isSet("b-date") || args.isSet("b-time");
    s.b_version = args.value("b-version").toLatin1();
    s.b_date = args.value("b-date").toLatin1();
    s.b_time = args.value("b-time").toLatin1();
    return s;
}

// The defaults given here for format and seed are what value() returns when the option is absent;
// isSet() stays false for them.
void add_options(QCommandLineParser &p)
{
    p.setApplicationDescription("Writes a Halvex-40 firmware package (.dfu).");
    p.addHelpOption();
    p.addOptions({
        {{"o", "output"}, "Package file to write.", "file"},
        {"shipped", "Write halvex40r.dfu and halvex40s.dfu into <dir>.", "dir"},
        {"format", "Format text, bytes 4..7 (default 0.4).", "text", "0.4"},
        {"product", "Product name, at most 32 bytes.", "text"},
        {"date-text", "Date-version text YYYYMMDDhhmm (layout A).", "text"},
        {"label", "Label, at most 18 bytes (layout A).", "text"},
        {"b-version", "Layout B: dotted version text at byte 44.", "text"},
        {"b-date", "Layout B: date digits YYYYMMDD at byte 56.", "text"},
        {"b-time", "Layout B: time digits hhmm at byte 64.", "text"},
        {"payload-len", "Pseudo-random payload of <n> bytes.", "n"},
        {"seed", "Seed of the pseudo-random payload (default 1).", "n", "1"},
        {"payload-file", "Take the payload from <file> instead.", "file"},
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    add_options(args);
    // Prints the help or a parse error and ends the program itself, so the code below sees only
    // known options.
    args.process(app);

    // Taken first, so the other package options have no effect together with it.
    if (args.isSet("shipped"))
        return write_shipped(args.value("shipped"));
    if (!args.isSet("output"))
        return fail("give --output <file> or --shipped <dir> (see --help)");

    const PayloadSource payload = read_payload(args);
    if (!payload.ok)
        return fail("bad payload options");
    const QByteArray pkg = build_dfu(header_from(args), payload.bytes);
    // A built package has at least its 76 header bytes, so empty can only mean a refusal. No
    // patches come from the command line, which leaves an overlong text as the cause.
    if (pkg.isEmpty())
        return fail("a header text does not fit its field");
    return write_package(args.value("output"), pkg);
}
