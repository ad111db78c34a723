/*
 * Splits a byte buffer at newlines, parses each piece as a JSON object and folds those with the
 * same job id into one HistoryJob. read_file bounds the input and hands it to parse, which feeds a
 * Merger line by line and then takes the result with finish. The Merger finds a job's slot through
 * a hash of ids, so the events of different jobs may interleave.
 */
#include "history_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// A missing or malformed time gives an invalid QDateTime; the event still counts as seen.
QDateTime utc_time(const QJsonObject &o)
{
    return QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
}

// Gives -1 for a missing, non-numeric, negative or too large value. The limit lies below 2^53, so
// whole numbers up to it are exact in a double and the cast cannot overflow. A fraction is cut
// off: 12.7 gives 12.
qint64 whole_number(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return -1;
    const double d = v.toDouble();
    return d >= 0 && d <= 9.0e15 ? qint64(d) : -1;
}

QString text(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

void take_started(HistoryJob &job, const QJsonObject &o)
{
    job.has_started = true;
    job.started = utc_time(o);
    job.brimlock_version = text(o, "brimlock");
    job.lens_product = text(o, "lens_product");
    job.lens_serial = text(o, "lens_serial");
    job.lens_firmware = text(o, "lens_firmware");
    job.package_product = text(o, "package_product");
    job.package_description = text(o, "package_description");
    job.package_stamp = text(o, "package_stamp");
    job.package_size = whole_number(o, "package_size");
    job.package_sha256 = text(o, "package_sha256");
}

void take_ended(HistoryJob &job, const QJsonObject &o)
{
    job.has_ended = true;
    job.ended = utc_time(o);
    job.word = text(o, "word");
    job.duration_ms = whole_number(o, "duration_ms");
}

void take_confirmed(HistoryJob &job, const QJsonObject &o)
{
    job.has_confirmed = true;
    job.confirmed_matches = o.value(QLatin1String("matches_package")).toBool();
    job.confirmed_firmware = text(o, "lens_firmware");
}

bool known_event(const QString &event)
{
    return event == QLatin1String("started") || event == QLatin1String("ended")
           || event == QLatin1String("confirmed");
}

// The first line of each kind counts; a repeated one changes nothing.
void take_line(HistoryJob &job, const QString &event, const QJsonObject &o)
{
    if (event == QLatin1String("started") && !job.has_started)
        take_started(job, o);
    else if (event == QLatin1String("ended") && !job.has_ended)
        take_ended(job, o);
    else if (event == QLatin1String("confirmed") && !job.has_confirmed)
        take_confirmed(job, o);
}

// Keeps the newest max_jobs jobs in order of their first line.
class Merger
{
public:
    explicit Merger(int max_jobs) : max_jobs_(max_jobs) {}

    void add(const QByteArray &line)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        const QJsonObject o = doc.object();
        const QString event = text(o, "event");
        const QString id = text(o, "job");
        // Reading the fields before this check is harmless: a failed parse leaves an empty object,
        // so both strings are empty.
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !known_event(event) || id.isEmpty()) {
            ++read.skipped;
            return;
        }
        HistoryJob &job = job_for(id);
        take_line(job, event, o);
        // Kept even when take_line ignored a repeated event, so a rewrite loses nothing.
        job.lines.append(line);
    }

    // Moves the result out, so call it once, after the last add.
    HistoryRead finish()
    {
        for (qsizetype i = first_; i < slots_.size(); ++i)
            read.jobs.append(std::move(slots_[i]));
        return std::move(read);
    }

    HistoryRead read;

private:
    // The reference holds only until the next new job, since appending may move the slots.
    HistoryJob &job_for(const QString &id)
    {
        const auto found = index_.constFind(id);
        if (found != index_.constEnd())
            return slots_[*found];
        if (slots_.size() - first_ >= max_jobs_)
            drop_oldest();
        index_.insert(id, slots_.size());
        slots_.append(HistoryJob{});
        slots_.last().id = id;
        return slots_.last();
    }

    // Empties the slot in place, because removing it would shift the indexes held in index_. With
    // a limit of 2 and jobs a, b, c, slot 0 is emptied, first_ becomes 1 and c takes slot 2. A
    // later line for a would open a new job.
    void drop_oldest()
    {
        index_.remove(slots_[first_].id);
        slots_[first_] = HistoryJob{};
        ++first_;
        ++read.dropped;
    }

    int max_jobs_;
    QList<HistoryJob> slots_;
    qsizetype first_ = 0;
    QHash<QString, qsizetype> index_;
};

} // namespace

HistoryRead history::parse(const QByteArray &data, int max_jobs)
{
    // At least 1: with 0, the first job would make drop_oldest read from an empty list.
    Merger merger(max_jobs > 0 ? max_jobs : 1);
    qsizetype from = 0;
    while (from < data.size()) {
        qsizetype end = data.indexOf('\n', from);
        if (end < 0)
            end = data.size();
        const qsizetype length = end - from;
        // An overlong line is counted without being parsed; a blank one is passed over uncounted.
        if (length > MAX_LINE)
            ++merger.read.skipped;
        else if (!data.sliced(from, length).trimmed().isEmpty())
            merger.add(data.sliced(from, length));
        from = end + 1;
    }
    return merger.finish();
}

HistoryRead history::read_file(const QString &path, int max_jobs)
{
    // Only a regular file: a FIFO or a device put in its place would block
    // or never end.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const bool cut = size > MAX_READ;
    if (cut && !file.seek(size - MAX_READ))
        return {};
    QByteArray data = file.read(MAX_READ);
    // Even a whole first line goes, as nothing here tells it from a part.
    if (cut) {
        // The part line where reading began is left out.
        const qsizetype newline = data.indexOf('\n');
        data.remove(0, newline < 0 ? data.size() : newline + 1);
    }
    HistoryRead read = parse(data, max_jobs);
    read.cut = cut;
    return read;
}
