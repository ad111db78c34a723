/*
 * Renders the merged jobs of a HistoryRead for a terminal or for a script. The jobs come oldest
 * first, and both outputs walk them backwards. The table turns each job into a row of cells,
 * escapes what would act on the terminal and leaves the fitting to text_table, with a dash for
 * what is unknown. The JSON keeps the raw values, only made well-formed, with null for what is
 * unknown. What the reader had to leave out is told separately by unread_note.
 */
#include "history_print.h"

#include "terminal_texts.h"
#include "text_table.h"
#include "well_formed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

const QString UNKNOWN = QStringLiteral("-");

// Control characters, line separators, direction marks and overrides, and
// invisible marks are what could move the cursor, clear the screen or hide
// or reorder the rest of a line.
bool acts_on_terminal(char16_t c)
{
    // Newline and tab count as controls here, so a cell cannot break its row. The range from 0x80
    // matters too: 0x9b alone can start a terminal control sequence. All these characters are
    // single UTF-16 units, so testing one unit at a time is enough.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || (c >= 0x200b && c <= 0x200f)
           || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

QString local_time(const QDateTime &utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : UNKNOWN;
}

QString or_unknown(const QString &text)
{
    return text.isEmpty() ? UNKNOWN : text;
}

QString result(const HistoryJob &job)
{
    // No end line means unfinished; an end line without a word shows the dash instead.
    return job.has_ended ? or_unknown(job.word) : local(terminal_texts::unfinished);
}

QString confirmed(const HistoryJob &job)
{
    if (!job.has_confirmed)
        return UNKNOWN;
    return job.confirmed_matches ? local(terminal_texts::confirmed_yes)
                                 : local(terminal_texts::confirmed_no).arg(job.confirmed_firmware);
}

QString duration(const HistoryJob &job)
{
    // The reader gives -1 for a missing or unusable number. 12345 ms shows as 12.3 s.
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
    // Done on the finished cells, so lens and file texts that were put into a longer phrase, as in
    // confirmed(), are escaped as well.
    for (QString &cell : cells)
        cell = terminal_safe(cell);
    return cells;
}

QJsonValue number_or_null(qint64 n)
{
    // JSON numbers are doubles; the reader accepts at most 9.0e15, which is below 2^53, so the
    // whole number survives exactly.
    return n < 0 ? QJsonValue() : QJsonValue(double(n));
}

QJsonObject job_object(const HistoryJob &job)
{
    // The id skips json_text because the reader takes no event without one. The result skips it
    // too: an end without a word gives an empty string, so null there means that no end was
    // recorded.
    return {{QStringLiteral("job"), well_formed(job.id)},
            {QStringLiteral("started"), history::json_time(job.has_started, job.started)},
            {QStringLiteral("brimlock"), history::json_text(job.brimlock_version)},
            {QStringLiteral("lens_product"), history::json_text(job.lens_product)},
            {QStringLiteral("lens_serial"), history::json_text(job.lens_serial)},
            {QStringLiteral("lens_firmware"), history::json_text(job.lens_firmware)},
            {QStringLiteral("package_product"), history::json_text(job.package_product)},
            {QStringLiteral("package_description"), history::json_text(job.package_description)},
            {QStringLiteral("package_stamp"), history::json_text(job.package_stamp)},
            {QStringLiteral("package_size"), number_or_null(job.package_size)},
            {QStringLiteral("package_sha256"), history::json_text(job.package_sha256)},
            {QStringLiteral("ended"), history::json_time(job.has_ended, job.ended)},
            {QStringLiteral("result"), job.has_ended ? QJsonValue(well_formed(job.word)) : QJsonValue()},
            {QStringLiteral("duration_ms"), number_or_null(job.duration_ms)},
            {QStringLiteral("confirmed"), job.has_confirmed ? QJsonValue(job.confirmed_matches) : QJsonValue()},
            {QStringLiteral("confirmed_firmware"),
             job.has_confirmed ? history::json_text(job.confirmed_firmware) : QJsonValue()}};
}

} // namespace

QString terminal_safe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (acts_on_terminal(c.unicode()))
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// An edited file may hold half a surrogate pair, which no JSON reader takes.
QJsonValue history::json_text(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(well_formed(text));
}

QJsonValue history::json_time(bool has, const QDateTime &utc)
{
    // A recorded event whose time could not be parsed also gives null.
    return has && utc.isValid() ? QJsonValue(utc.toString(Qt::ISODateWithMs)) : QJsonValue();
}

QString history::table(const HistoryRead &read, int width)
{
    if (read.jobs.isEmpty())
        return local(terminal_texts::no_updates) + QLatin1Char('\n');
    using namespace terminal_texts;
    // The headings must stay in the order of the cells that row() builds.
    QList<QStringList> rows{{local(history_started), local(history_lens), local(history_serial),
                             local(history_firmware), local(history_result), local(history_confirmed),
                             local(history_duration)}};
    for (auto job = read.jobs.crbegin(); job != read.jobs.crend(); ++job)
        rows.append(row(*job));
    return text_table(rows, width);
}

QByteArray history::json(const HistoryRead &read)
{
    QJsonArray jobs;
    // No jobs still give an empty array, so a script can parse the output in every case.
    for (auto job = read.jobs.crbegin(); job != read.jobs.crend(); ++job)
        jobs.append(job_object(*job));
    return QJsonDocument(jobs).toJson(QJsonDocument::Indented);
}

QString history::unread_note(const HistoryRead &read)
{
    // The three causes are independent and may all appear, joined by semicolons; with none the
    // join gives an empty text.
    QStringList notes;
    if (read.skipped > 0)
        notes << local(terminal_texts::lines_skipped).arg(read.skipped);
    if (read.cut)
        notes << local(terminal_texts::only_last_read).arg(MAX_READ / (1024 * 1024));
    if (read.dropped > 0)
        notes << local(terminal_texts::jobs_not_shown).arg(read.dropped);
    return notes.join(QStringLiteral("; "));
}
