/*
 * Turns the jobs of a history read into the cells of a text table, and whatever the read left out
 * into one line of notes. row() builds a job's cells through small helpers that give a dash for a
 * value not known, and history_table() hands rows and columns to text_table() to fit the width. No
 * state is kept between calls.
 */
#include "history_table.h"

#include "history_print.h"
#include "terminal_texts.h"
#include "text_table.h"

#include <QStringList>

namespace {

const QString UNKNOWN = QStringLiteral("-");

// On a narrow terminal the duration goes first, then the product (the
// serial tells the lens), then whether the lens reported the new firmware.
constexpr int LEAVE_OUT_CONFIRMED = 1;
constexpr int LEAVE_OUT_PRODUCT = 2;
constexpr int LEAVE_OUT_DURATION = 3;

QString local_time(const QDateTime &utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : UNKNOWN;
}

QString or_unknown(const QString &text)
{
    return text.isEmpty() ? UNKNOWN : text;
}

// A job without an end gets words of its own; the dash here means that it did end but its record
// names no result.
QString result(const HistoryJob &job)
{
    return job.has_ended ? or_unknown(job.word) : local(terminal_texts::unfinished);
}

// Three outcomes: a dash when no confirmation was recorded, a yes when the firmware matched,
// otherwise a no that names the firmware recorded.
QString confirmed(const HistoryJob &job)
{
    if (!job.has_confirmed)
        return UNKNOWN;
    return job.confirmed_matches ? local(terminal_texts::confirmed_yes)
                                 : local(terminal_texts::confirmed_no).arg(job.confirmed_firmware);
}

QString duration(const HistoryJob &job)
{
    if (job.duration_ms < 0)
        return UNKNOWN;
    return QStringLiteral("%1 s").arg(double(job.duration_ms) / 1000.0, 0, 'f', 1);
}

QStringList row(const HistoryJob &job)
{
    QStringList cells{local_time(job.started),
                      or_unknown(job.lens_product),
                      or_unknown(job.lens_serial),
                      or_unknown(job.lens_firmware) + QStringLiteral(" → ") + or_unknown(job.package_stamp),
                      result(job),
                      confirmed(job),
                      duration(job)};
    // Escaping comes last, over whole cells, so text the helpers put in is covered too. The arrow
    // is outside the escaped ranges and stays.
    for (QString &cell : cells)
        cell = terminal_safe(cell);
    return cells;
}

} // namespace

QString history_table(const HistoryRead &read, int width)
{
    if (read.jobs.isEmpty())
        return local(terminal_texts::no_updates) + QLatin1Char('\n');
    using namespace terminal_texts;
    // One column for each cell of row(), in the same order: the two must change together.
    const QList<TableColumn> columns{{local(history_started)},
                                     {local(history_lens), LEAVE_OUT_PRODUCT},
                                     {local(history_serial)},
                                     {local(history_firmware)},
                                     {local(history_result), 0, true},
                                     {local(history_confirmed), LEAVE_OUT_CONFIRMED},
                                     {local(history_duration), LEAVE_OUT_DURATION}};
    QList<QStringList> rows;
    for (auto job = read.jobs.crbegin(); job != read.jobs.crend(); ++job)
        rows.append(row(*job));
    return text_table(columns, rows, width);
}

QString history_unread_note(const HistoryRead &read)
{
    // The three causes are independent, so up to three notes are joined; with none, the join is
    // the empty string the header promises.
    QStringList notes;
    if (read.skipped > 0)
        notes << local(terminal_texts::lines_skipped).arg(read.skipped);
    if (read.cut)
        notes << local(terminal_texts::only_last_read).arg(history::MAX_READ / (1024 * 1024));
    if (read.dropped > 0)
        notes << local(terminal_texts::jobs_not_shown).arg(read.dropped);
    return notes.join(QStringLiteral("; "));
}
