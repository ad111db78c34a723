#include "command_line.h"

#include "history_print.h"
#include "update_history.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

bool is_command_line(int argc, char **argv)
{
    static const char *const ours[] = {"--history", "--json", "-h", "--help", "--help-all", "-?", "-v", "--version"};
    for (int i = 1; i < argc; ++i) {
        for (const char *option : ours) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

namespace {

int print_history(bool as_json)
{
    const QString path = UpdateHistory::default_path();
    const HistoryRead read = history::read_file(path);
    const QString note = history::unread_note(read);
    if (as_json) {
        std::fputs(history::json(read).constData(), stdout);
        if (!note.isEmpty())
            std::fprintf(stderr, "%s: %s\n", qPrintable(QDir::toNativeSeparators(path)), qPrintable(note));
    } else {
        std::fputs(history::table(read).toUtf8().constData(), stdout);
        if (!note.isEmpty())
            std::printf("(%s)\n", qPrintable(note));
    }
    return 0;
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
    parser.process(app);   // --help, --version and unknown options end here

    if (parser.isSet(json_option) && !parser.isSet(history_option)) {
        std::fprintf(stderr, "brimlock: --json goes with --history\n");
        return 1;
    }
    return print_history(parser.isSet(json_option));
}
