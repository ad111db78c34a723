/*
 * Decides whether the arguments ask for a terminal command or the window, checks how they combine,
 * and hands over to the command chosen. One table of Qt's window options serves both entry points:
 * is_command_line() steps over them to look for something else, and run_command_line() drops them
 * before it parses. From there control runs straight down: parse, help or version, the one
 * command, then its function, whose result is the exit status. A wrong argument is carried as a
 * Told to usage_error(), which also writes a JSON line if a flag set before the parse asks for it.
 */
#include "command_line.h"

#include "bench_watch.h"
#include "exit_status.h"
#include "history_print.h"
#include "history_table.h"
#include "lens_check.h"
#include "lens_list.h"
#include "terminal_texts.h"
#include "terminal_update.h"
#include "terminal_width.h"
#include "update_history.h"
#include "whole_output.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <qplatformdefs.h>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Qt's own options for a window (QGuiApplication and QApplication take them
// out of the arguments), with whether a value follows. A session manager
// restarts the program with -session, so these must still open the window.
enum class Value { None, Next, NextOrJoined };
// The name is kept with a single dash, the form to which qt_option_length() brings an argument
// before it compares.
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
    // A match of the first n characters is not yet the option: -stylesheet begins with -style, but
    // its next character is an s, neither = nor the end, so the loop goes on to the entry for
    // -stylesheet.
    for (const QtOption &option : QT_OPTIONS) {
        const size_t n = std::strlen(option.name);
        if (std::strncmp(arg, option.name, n) != 0)
            continue;
        // Qt takes NAME=VALUE only for the style options.
        if (arg[n] == '=' && option.value == Value::NextOrJoined)
            return 1;
        // An option that needs a value but stands last counts as 0, not as Qt's. It then makes
        // is_command_line() return true and stays in the list the parser gets, which refuses it as
        // unknown.
        if (arg[n] == '\0')
            return option.value == Value::None ? 1 : (i + 1 < argc ? 2 : 0);
    }
    return 0;
}

} // namespace

// True at the first argument that does not belong to a Qt option. With "-style fusion" the length
// is 2, i goes from 1 to 3 and the window opens; with "-style fusion --list" the argument at 3
// gives 0 and the result is true. No arguments at all also means the window.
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

constexpr int FAILED = exit_status::FAILED;
constexpr int USAGE_ERROR = exit_status::USAGE;

// Set when the arguments ask for --update --json, whose last line always
// gives the status, also for a usage error.
bool json_lines_asked = false;

// Whether an argument is the option, as -name or --name.
bool names_option(const QStringList &args, const char *name)
{
    for (const QString &arg : args) {
        // Both dash forms count because the parser is set to read -json as --json. The test for a
        // leading dash below is still needed, as mid(1) cuts the first character of a plain word
        // too.
        const QString bare = arg.startsWith(QLatin1String("--")) ? arg.mid(2) : arg.mid(1);
        if (arg.startsWith(QLatin1Char('-')) && bare == QLatin1String(name))
            return true;
    }
    return false;
}

// Tells a usage error and returns the status for it, so that callers can return the call itself.
// The JSON line carries the English text for programs, stderr the text in the user's language.
int usage_error(const Told &what)
{
    if (json_lines_asked) {
        // The only event, and so the first: it names the version, and no job.
        const QJsonObject end{{QStringLiteral("event"), QStringLiteral("end")},
                              {QStringLiteral("brimlock"), QStringLiteral(BRIMLOCK_VERSION)},
                              {QStringLiteral("job"), QJsonValue()},
                              {QStringLiteral("status"), USAGE_ERROR},
                              {QStringLiteral("message"), what.english}};
        // Flushed at once: stdout is buffered when it goes to a pipe or a file, and the line would
        // otherwise come after the stderr text where both end up in one place.
        std::fputs((terminal_json(QJsonDocument(end), false) + '\n').constData(), stdout);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "brimlock: %s\n%s\n", terminal_safe(what.local).toLocal8Bit().constData(),
                 qPrintable(local(terminal_texts::try_help)));
    return USAGE_ERROR;
}

// The arguments without Qt's own options, which a window would have taken.
QStringList own_arguments(int argc, char **argv)
{
    QStringList args{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc;) {
        const int n = qt_option_length(argc, argv, i);
        if (n == 0)
            args << QString::fromLocal8Bit(argv[i]);
        // Here 0 means "keep this one", not a length, so the step must be 1 or the loop would
        // never end.
        i += n == 0 ? 1 : n;
    }
    return args;
}

enum class HistoryForm { Table, Json, Csv };

// Prints the filtered history and returns 0 only if the output was written and the file was not
// refused. A refusal is told on stderr but does not end the function: the chosen form is still
// printed, so a reader of JSON or CSV gets a document, and the status shows the failure.
int print_history(HistoryForm form, const HistoryFilter &filter)
{
    const QString path = UpdateHistory::default_path();
    const HistoryRead whole = history::read_file(path);
    // Both results are kept, since only the unfiltered one shows whether an empty list comes from
    // the filter or from a history without jobs.
    const HistoryRead read = history::filtered(whole, filter);
    if (!read.refused.isEmpty())
        std::fprintf(stderr, "brimlock: %s\n",
                     qPrintable(local(terminal_texts::history_not_read)
                                    .arg(QDir::toNativeSeparators(path), read.refused)));
    const QString note = history_unread_note(read);
    bool printed = false;
    // JSON and CSV leave by this branch even when nothing matched, so the sentence for no matches
    // never lands in them. For the same reason the note goes to stderr here, while the table has
    // it in brackets below its text.
    if (form != HistoryForm::Table) {
        printed = print_whole(form == HistoryForm::Json ? history::json(read) : history::csv(read));
        if (!note.isEmpty())
            std::fprintf(stderr, "%s: %s\n", qPrintable(QDir::toNativeSeparators(path)), qPrintable(note));
    } else if (read.jobs.isEmpty() && !whole.jobs.isEmpty()) {
        QByteArray text = (local(terminal_texts::no_matching_updates) + QLatin1Char('\n')).toUtf8();
        if (!note.isEmpty())
            text += (QLatin1Char('(') + note + QLatin1Char(')')).toUtf8() + '\n';
        printed = print_whole(text);
    } else {
        QByteArray text = history_table(read, output_width()).toUtf8();
        if (!note.isEmpty())
            text += (QLatin1Char('(') + note + QLatin1Char(')')).toUtf8() + '\n';
        printed = print_whole(text);
    }
    return printed && read.refused.isEmpty() ? 0 : FAILED;
}

// The carried packages' debug lines are for the window's log, not for a
// terminal's output.
void quiet_debug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Everything above debug level goes to stderr, which keeps stdout for the command's own
    // output, JSON included. Returning from a fatal message does not save the program: Qt aborts
    // after the handler.
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

// A terminal command connects to no window system. Without a session bus
// address, D-Bus would start a bus through the X display (dbus-launch),
// which may not answer at all over SSH: the user's own bus in the runtime
// directory is taken when there is one, else none.
void no_bus_through_the_display()
{
    // An address the user's environment already gives is left as it is.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QT_STATBUF bus;
    const QByteArray path = QFile::encodeName(runtime + QStringLiteral("/bus"));
    // With XDG_RUNTIME_DIR at /run/user/1000 the address becomes unix:path=/run/user/1000/bus. An
    // unset variable would make the path /bus, hence the test for empty; st_mode is read only
    // after the stat has succeeded. The other branch sets an address as well, because a variable
    // left unset is what leads D-Bus to start a bus.
    if (!runtime.isEmpty() && QT_STAT(path.constData(), &bus) == 0 && S_ISSOCK(bus.st_mode))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// The options as objects, so that the checks name a member and not a repeated string. Those with a
// third argument (S, DATE, N) take a value; the others are flags, asked about with isSet(). The
// texts are fetched when the struct is built.
struct Options {
    QCommandLineOption history{QStringLiteral("history"), local(terminal_texts::option_history)};
    QCommandLineOption list{QStringLiteral("list"), local(terminal_texts::option_list)};
    QCommandLineOption update{QStringLiteral("update"), local(terminal_texts::option_update)};
    QCommandLineOption check{QStringLiteral("check"), local(terminal_texts::option_check)};
    QCommandLineOption watch{QStringLiteral("watch"), local(terminal_texts::option_watch)};
    QCommandLineOption serial{QStringLiteral("serial"), local(terminal_texts::option_serial), QStringLiteral("S")};
    QCommandLineOption yes{QStringLiteral("yes"), local(terminal_texts::option_yes)};
    QCommandLineOption reinstall{QStringLiteral("reinstall"), local(terminal_texts::option_reinstall)};
    QCommandLineOption all{QStringLiteral("all"), local(terminal_texts::option_all)};
    QCommandLineOption json{QStringLiteral("json"), local(terminal_texts::option_json)};
    QCommandLineOption since{QStringLiteral("since"), local(terminal_texts::option_since), QStringLiteral("DATE")};
    QCommandLineOption limit{QStringLiteral("limit"), local(terminal_texts::option_limit), QStringLiteral("N")};
    QCommandLineOption csv{QStringLiteral("csv"), local(terminal_texts::option_csv)};
};

// NONE is command_of()'s sign that *error has been filled in; it is never a command to run.
enum Command { NONE, HISTORY, LIST, UPDATE, CHECK, WATCH };

// The filter of --history, or a usage error's text in *error.
bool history_filter(const QCommandLineParser &parser, const Options &o, HistoryFilter *filter, Told *error)
{
    using namespace terminal_texts;
    filter->serial = parser.value(o.serial);
    // value() gives just the last of several values, so a repeated option would otherwise drop the
    // earlier ones without a word.
    for (const QCommandLineOption *option : {&o.since, &o.limit}) {
        if (parser.values(*option).size() > 1) {
            *error = told(option_once, QStringLiteral("--") + option->names().first());
            return false;
        }
    }
    if (parser.isSet(o.since)) {
        filter->since = history::since_time(parser.value(o.since));
        if (!filter->since.isValid()) {
            *error = told(since_not_a_date, parser.value(o.since));
            return false;
        }
    }
    if (parser.isSet(o.limit)) {
        // Digits alone: no sign, no space.
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
        // Digits can still be too many for an int: 99999999999 matches, but toInt() then sets
        // number to false. A plain 0 converts and is refused by the test for less than 1.
        bool number = digits.match(parser.value(o.limit)).hasMatch();
        filter->limit = number ? parser.value(o.limit).toInt(&number) : 0;
        if (!number || filter->limit < 1) {
            *error = told(limit_not_a_number, parser.value(o.limit));
            return false;
        }
    }
    return true;
}

// The one command asked for, or a usage error's text in *error.
int command_of(const QCommandLineParser &parser, const Options &o, Told *error)
{
    using namespace terminal_texts;
    const int commands = int(parser.isSet(o.history)) + int(parser.isSet(o.list)) + int(parser.isSet(o.update))
                         + int(parser.isSet(o.check)) + int(parser.isSet(o.watch));
    if (commands > 1) {
        *error = told(one_command);
        return NONE;
    }
    // This comes before the test for no command, so --serial alone is told what it goes with. It
    // also refuses --serial with --watch, which is why the watch branch below does not look for
    // it.
    if (parser.isSet(o.serial) && !parser.isSet(o.update) && !parser.isSet(o.check) && !parser.isSet(o.history)) {
        *error = told(serial_goes_with);
        return NONE;
    }
    if (!parser.isSet(o.history)) {
        for (const QCommandLineOption *option : {&o.since, &o.limit, &o.csv}) {
            if (parser.isSet(*option)) {
                *error = told(goes_with_history, option->names().first());
                return NONE;
            }
        }
    }
    // Only --history gets this far with --csv, after the check above.
    if (parser.isSet(o.csv) && parser.isSet(o.json)) {
        *error = told(csv_or_json);
        return NONE;
    }
    if (parser.isSet(o.watch)) {
        // A watch writes every lens that comes: it names none.
        if (parser.isSet(o.all)) {
            *error = told(not_with_watch, o.all.names().first());
            return NONE;
        }
    } else if (!parser.isSet(o.update)) {
        // --watch skips this loop, since it takes --yes and --reinstall itself; its own branch
        // refuses --all.
        for (const QCommandLineOption *option : {&o.yes, &o.reinstall, &o.all}) {
            if (parser.isSet(*option)) {
                *error = told(goes_with_update, option->names().first());
                return NONE;
            }
        }
    }
    // Left until the options that belong to a command have been checked: --yes alone has already
    // been told that it goes with --update, and only --json or nothing known remains to be told
    // here.
    if (commands == 0) {
        *error = parser.isSet(o.json) ? told(json_goes_with) : told(no_command);
        return NONE;
    }
    if (parser.values(o.serial).size() > 1) {
        *error = told(serial_once);
        return NONE;
    }
    if (parser.isSet(o.serial) && parser.isSet(o.all)) {
        *error = told(serial_with_all);
        return NONE;
    }
    // value() is empty both for an option not given and for --serial "", and the commands are
    // passed the value alone. Without this check an empty serial would look like none asked for.
    if (parser.isSet(o.serial) && parser.value(o.serial).isEmpty()) {
        *error = told(serial_empty);
        return NONE;
    }
    if (parser.isSet(o.history))
        return HISTORY;
    if (parser.isSet(o.watch))
        return WATCH;
    // Exactly one command is set by now, so what is neither of the others must be --update.
    return parser.isSet(o.list) ? LIST : parser.isSet(o.check) ? CHECK : UPDATE;
}

} // namespace

// Runs one command and returns its exit status. The order matters: the application object, name
// and version come before the parser that prints them, and the settings for signals, D-Bus and
// messages come before the commands that talk to lenses.
int run_command_line(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brimlock"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIMLOCK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(local(terminal_texts::description));
    parser.addHelpOption();
    parser.addVersionOption();
    const Options o;
    parser.addOptions({o.history, o.list, o.check, o.update, o.serial, o.all, o.watch, o.yes, o.reinstall, o.json,
                       o.since, o.limit, o.csv});
    // -history reads as --history, not as the letters h, i, s, ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QStringList args = own_arguments(argc, argv);
    // Worked out from the raw arguments, before the parse, because a failed parse is itself a
    // usage error that must know whether to write the JSON line. --watch counts as well as
    // --update.
    json_lines_asked = (names_option(args, "update") || names_option(args, "watch")) && names_option(args, "json");
    // Qt's own words, in English.
    if (!parser.parse(args))
        return usage_error({parser.errorText(), parser.errorText()});
    // parse() only records these options, unlike process(), so they are acted on here. showHelp()
    // and showVersion() end the process; with either given, stray arguments and wrong combinations
    // are not looked at.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return usage_error(told(terminal_texts::unexpected_argument, parser.positionalArguments().first()));
    Told error;
    const int command = command_of(parser, o, &error);
    if (command == NONE)
        return usage_error(error);
    // History returns from here, before SIGPIPE is ignored and the message handler installed.
    if (command == HISTORY) {
        HistoryFilter filter;
        if (!history_filter(parser, o, &filter, &error))
            return usage_error(error);
        return print_history(parser.isSet(o.json)  ? HistoryForm::Json
                             : parser.isSet(o.csv) ? HistoryForm::Csv
                                                   : HistoryForm::Table,
                             filter);
    }
    // A reader of the output that goes away must not end an update midway.
    std::signal(SIGPIPE, SIG_IGN);
    // Must come before anything connects to the session bus, as a later change of the environment
    // would not move a connection already made.
    no_bus_through_the_display();
    qInstallMessageHandler(quiet_debug);
    if (command == LIST)
        return list_lenses(parser.isSet(o.json));
    if (command == CHECK)
        return check_lenses(parser.value(o.serial), parser.isSet(o.json));
    // The values are matched to WatchOptions by position: yes, reinstall, json. All three are
    // bool, so a change of order there would still compile and swap their meanings.
    if (command == WATCH)
        return watch_lenses({parser.isSet(o.yes), parser.isSet(o.reinstall), parser.isSet(o.json)});
    // The flags after the serial are matched by position too: all, yes, reinstall, json.
    return update_lens({parser.value(o.serial), parser.isSet(o.all), parser.isSet(o.yes), parser.isSet(o.reinstall),
                        parser.isSet(o.json)});
}
