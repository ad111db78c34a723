#include "command_line.h"

#include "history_print.h"
#include "update_history.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

namespace {

// Qt's own options for a window (QGuiApplication and QApplication take them
// out of the arguments), with whether a value follows. A session manager
// restarts the program with -session, so these must still open the window.
enum class Value { None, Next, NextOrJoined };
struct QtOption {
    const char *name;
    Value value;
};
constexpr QtOption QT_OPTIONS[] = {
    {"-platform", Value::Next}, {"-platformpluginpath", Value::Next}, {"-platformtheme", Value::Next},
    {"-plugin", Value::Next}, {"-qwindowgeometry", Value::Next}, {"-qwindowtitle", Value::Next},
    {"-qwindowicon", Value::Next}, {"-session", Value::Next}, {"-style", Value::NextOrJoined},
    {"-stylesheet", Value::NextOrJoined}, {"-display", Value::Next}, {"-geometry", Value::Next},
    {"-title", Value::Next}, {"-icon", Value::Next}, {"-name", Value::Next}, {"-reverse", Value::None},
    {"-widgetcount", Value::None}, {"-nograb", Value::None}, {"-dograb", Value::None}, {"-sync", Value::None},
    {"-testability", Value::None}};

// The number of arguments a Qt option takes up at argv[i], or 0.
int qt_option_length(int argc, char **argv, int i)
{
    // Qt reads --name as -name.
    const char *arg = std::strncmp(argv[i], "--", 2) == 0 ? argv[i] + 1 : argv[i];
    for (const QtOption &option : QT_OPTIONS) {
        const size_t n = std::strlen(option.name);
        if (std::strncmp(arg, option.name, n) != 0)
            continue;
        // Qt takes NAME=VALUE only for the style options.
        if (arg[n] == '=' && option.value == Value::NextOrJoined)
            return 1;
        if (arg[n] == '\0')
            return option.value == Value::None ? 1 : (i + 1 < argc ? 2 : 0);
    }
    return 0;
}

} // namespace

bool is_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc;) {
        const int n = qt_option_length(argc, argv, i);
        if (n == 0)
            return true;
        i += n;
    }
    return false;
}

namespace {

constexpr int FAILED = 1;
constexpr int USAGE_ERROR = 2;

int usage_error(const QString &what)
{
    std::fprintf(stderr, "brimlock: %s\nTry 'brimlock --help' for more information.\n",
                 terminal_safe(what).toLocal8Bit().constData());
    return USAGE_ERROR;
}

// Written whole: a field may hold a NUL.
bool print(const QByteArray &text)
{
    return std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
}

// The arguments without Qt's own options, which a window would have taken.
QStringList own_arguments(int argc, char **argv)
{
    QStringList args{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc;) {
        const int n = qt_option_length(argc, argv, i);
        if (n == 0)
            args << QString::fromLocal8Bit(argv[i]);
        i += n == 0 ? 1 : n;
    }
    return args;
}

int print_history(bool as_json)
{
    const QString path = UpdateHistory::default_path();
    const HistoryRead read = history::read_file(path);
    if (!read.refused.isEmpty())
        std::fprintf(stderr, "brimlock: the update history %s is not read (%s)\n",
                     qPrintable(QDir::toNativeSeparators(path)), qPrintable(read.refused));
    const QString note = history::unread_note(read);
    bool printed = false;
    if (as_json) {
        printed = print(history::json(read));
        if (!note.isEmpty())
            std::fprintf(stderr, "%s: %s\n", qPrintable(QDir::toNativeSeparators(path)), qPrintable(note));
    } else {
        printed = print(history::table(read).toUtf8());
        if (!note.isEmpty())
            std::printf("(%s)\n", qPrintable(note));
    }
    // A script must tell an empty history from one it was not given.
    printed = std::fflush(stdout) == 0 && !std::ferror(stdout) && printed;
    return printed && read.refused.isEmpty() ? 0 : FAILED;
}

} // namespace

int run_command_line(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brimlock"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIMLOCK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Updates the firmware of a VORDANE Halvex-40 lens over USB. "
                                                    "Without options it opens its window."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption history_option(QStringLiteral("history"),
                                            QStringLiteral("Print the updates made on this account, newest first."));
    const QCommandLineOption json_option(QStringLiteral("json"),
                                         QStringLiteral("With --history: print them as one JSON array."));
    parser.addOption(history_option);
    parser.addOption(json_option);
    // -history reads as --history, not as the letters h, i, s, ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(own_arguments(argc, argv)))
        return usage_error(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return usage_error(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    if (!parser.isSet(history_option))
        return usage_error(parser.isSet(json_option) ? QStringLiteral("--json goes with --history.")
                                                     : QStringLiteral("no command given."));
    return print_history(parser.isSet(json_option));
}
