#include "history_print.h"

#include "well_formed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace {

QJsonValue number_or_null(qint64 n)
{
    return n < 0 ? QJsonValue() : QJsonValue(double(n));
}

// The run that wrote the job; null for a record of a version before runs
// were recorded.
QJsonValue run_object(const JobOwner &owner)
{
    if (owner.machine.isEmpty() && owner.host.isEmpty() && owner.boot.isEmpty() && owner.pid < 0)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("machine"), history::json_text(owner.machine)},
                       {QStringLiteral("host"), history::json_text(owner.host)},
                       {QStringLiteral("boot"), history::json_text(owner.boot)},
                       {QStringLiteral("pid"), number_or_null(owner.pid)},
                       {QStringLiteral("pid_start"), number_or_null(owner.pid_start)}};
}

QJsonObject job_object(const HistoryJob &job)
{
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
            {QStringLiteral("kind"), job.has_ended ? history::json_text(job.kind) : QJsonValue()},
            {QStringLiteral("block"), number_or_null(job.block)},
            {QStringLiteral("blocks"), number_or_null(job.blocks)},
            {QStringLiteral("duration_ms"), number_or_null(job.duration_ms)},
            {QStringLiteral("confirmed"), job.has_confirmed ? QJsonValue(job.confirmed_matches) : QJsonValue()},
            {QStringLiteral("confirmed_firmware"),
             job.has_confirmed ? history::json_text(job.confirmed_firmware) : QJsonValue()},
            {QStringLiteral("run"), run_object(job.owner)}};
}

QString u_escape(char16_t c)
{
    return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

// Each character from `from` on that would act on a terminal as a \uXXXX
// escape; one beyond the 16-bit range as the two of its UTF-16 pair, as
// JSON writes it.
QString escaped(const QString &text, char32_t from)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        if (c < from || !acts_on_terminal(c))
            out += pair ? text.mid(i, 2) : QString(text[i]);
        else if (pair)
            out += u_escape(text[i].unicode()) + u_escape(text[i + 1].unicode());
        else
            out += u_escape(text[i].unicode());
        i += pair ? 1 : 0;
    }
    return out;
}

} // namespace

// Controls, line separators, direction marks and overrides, and every
// character Unicode lets a renderer ignore (invisible marks, fillers,
// variation selectors, tags): what could move the cursor, clear the screen,
// or hide or reorder the rest of a line, or carry text nobody sees.
bool acts_on_terminal(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x00ad || c == 0x034f || c == 0x061c
           || (c >= 0x115f && c <= 0x1160) || (c >= 0x17b4 && c <= 0x17b5) || (c >= 0x180b && c <= 0x180f)
           || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f)
           || c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || c == 0xffa0
           || (c >= 0xfff0 && c <= 0xfffb) || (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a)
           || (c >= 0xe0000 && c <= 0xe0fff);
}

QString terminal_safe(const QString &text)
{
    return escaped(text, 0);
}

QByteArray terminal_json(const QJsonDocument &document, bool indented)
{
    // Qt has escaped the C0 controls; outside strings JSON has only ASCII,
    // so the rest stand inside strings.
    const QByteArray json = document.toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact);
    return escaped(QString::fromUtf8(json), 0x7f).toUtf8();
}

// An edited file may hold half a surrogate pair, which no JSON reader takes.
QJsonValue history::json_text(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(well_formed(text));
}

QJsonValue history::json_time(bool has, const QDateTime &utc)
{
    return has && utc.isValid() ? QJsonValue(utc.toString(Qt::ISODateWithMs)) : QJsonValue();
}

QByteArray history::json(const HistoryRead &read)
{
    QJsonArray jobs;
    for (auto job = read.jobs.crbegin(); job != read.jobs.crend(); ++job)
        jobs.append(job_object(*job));
    return terminal_json(QJsonDocument(jobs), true);
}

namespace {

// A job's time for --since: its start, or for a job whose start was not
// read, its end.
QDateTime job_time(const HistoryJob &job)
{
    if (job.has_started && job.started.isValid())
        return job.started;
    return job.has_ended ? job.ended : QDateTime();
}

// A cell that a spreadsheet would take for a formula (a lens's serial is
// the lens's own text) is kept as text by a leading apostrophe; what would
// act on a terminal (the file may be printed) is escaped as in the table.
QString csv_cell(const QJsonValue &value)
{
    QString text;
    if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (value.isDouble())
        text = QString::number(qint64(value.toDouble()));
    else if (value.isString())
        text = terminal_safe(value.toString());
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r')))
        text = QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

} // namespace

HistoryRead history::filtered(const HistoryRead &read, const HistoryFilter &filter)
{
    HistoryRead kept = read;
    kept.jobs.clear();
    for (const HistoryJob &job : read.jobs) {
        if (!filter.serial.isEmpty() && job.lens_serial != filter.serial)
            continue;
        if (filter.since.isValid()) {
            const QDateTime time = job_time(job);
            if (!time.isValid() || time < filter.since)
                continue;
        }
        kept.jobs.append(job);
    }
    if (filter.limit > 0 && kept.jobs.size() > filter.limit)
        kept.jobs = kept.jobs.mid(kept.jobs.size() - filter.limit);
    return kept;
}

QDateTime history::since_time(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A year of four digits first: Qt would take a sign or a fifth digit.
    static const QRegularExpression year(QStringLiteral("^[0-9]{4}-"));
    if (!year.match(trimmed).hasMatch())
        return {};
    const QDate day = QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid())
        return day.startOfDay();
    QString iso = trimmed;
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    // Qt reads a time without a zone as local time.
    if (iso.size() < 16 || iso.at(10) != QLatin1Char('T'))
        return {};
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (time.isValid()) {
        // A local time the clocks showed twice (they went back): the first.
        for (const int back : {3600, 1800}) {
            const QDateTime earlier = time.addSecs(-back);
            if (earlier.date() == time.date() && earlier.time() == time.time())
                return earlier;
        }
        return time;
    }
    // A local time that the clocks skipped when they went forward: from
    // the gap's end on, the first minute the clock then showed.
    const QDate date = QDate::fromString(iso.left(10), Qt::ISODate);
    const QTime clock = QTime::fromString(iso.mid(11), Qt::ISODateWithMs);
    if (!date.isValid() || !clock.isValid())
        return {};
    const QTime minute(clock.hour(), clock.minute());
    for (int m = 1; m <= 180 && minute.addSecs(60 * m) > minute; ++m) {
        const QDateTime later(date, minute.addSecs(60 * m));
        if (later.isValid() && later.date() == date && later.time() == minute.addSecs(60 * m))
            return later;
    }
    return {};
}

QByteArray history::csv(const HistoryRead &read)
{
    static const char *const KEYS[] = {"job", "started", "ended", "brimlock", "lens_product", "lens_serial",
                                       "lens_firmware", "package_product", "package_description", "package_stamp",
                                       "package_size", "package_sha256", "result", "kind", "block", "blocks",
                                       "duration_ms", "confirmed", "confirmed_firmware"};
    QStringList header;
    for (const char *key : KEYS)
        header << QLatin1String(key);
    QString out = header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (auto job = read.jobs.crbegin(); job != read.jobs.crend(); ++job) {
        const QJsonObject row = job_object(*job);
        QStringList cells;
        for (const char *key : KEYS)
            cells << csv_cell(row.value(QLatin1String(key)));
        out += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}
