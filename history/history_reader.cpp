/*
 * Folds the event lines of an update history into one record per job id, and picks the lines that
 * survive when the history is rewritten. read_file positions the file, at its tail when it is too
 * large; parse then draws lines through LineReader and passes those with content to Merger, which
 * finds or opens the job's slot and fills it. Line numbers join reading to rewriting: parse notes
 * the first line of a kept job, and copy_kept_lines counts again from the same offset, so both
 * must count lines alike.
 */
#include "history_reader.h"

#include "history_file.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A missing or malformed time gives an invalid QDateTime; the event still counts, since the has_
// flags are set regardless.
QDateTime utc_time(const QJsonObject &o)
{
    return QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
}

// Gives -1 for a missing key, a non-number, a negative or anything above 9.0e15. That limit lies
// below 2^53, up to which a double holds whole numbers exactly, and checking it first keeps the
// cast defined. A fraction is cut: 12.7 gives 12.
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

// Earlier versions recorded a lens whose firmware could not be read as " 0".
QString firmware_known(const QString &firmware)
{
    return firmware.trimmed() == QLatin1String("0") ? QString() : firmware;
}

void take_started(HistoryJob &job, const QJsonObject &o)
{
    job.has_started = true;
    job.started = utc_time(o);
    job.brimlock_version = text(o, "brimlock");
    job.lens_product = text(o, "lens_product");
    job.lens_serial = text(o, "lens_serial");
    job.lens_firmware = firmware_known(text(o, "lens_firmware"));
    job.package_product = text(o, "package_product");
    job.package_description = text(o, "package_description");
    job.package_stamp = text(o, "package_stamp");
    job.package_size = whole_number(o, "package_size");
    job.package_sha256 = text(o, "package_sha256");
    job.owner = JobOwner::from_json(o);
}

void take_ended(HistoryJob &job, const QJsonObject &o)
{
    job.has_ended = true;
    job.ended = utc_time(o);
    job.word = text(o, "word");
    job.duration_ms = whole_number(o, "duration_ms");
    job.kind = text(o, "kind");
    job.block = whole_number(o, "block");
    job.blocks = whole_number(o, "blocks");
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

// The job a line names, or an empty id for a line that is not an event.
struct Event {
    QJsonObject object;
    QString id;
    QString kind;
};

// An object without an "event" text keeps an empty id even if it names a job, so Merger::add
// counts it as skipped.
Event event_of(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    Event e{doc.object(), {}, {}};
    e.kind = text(e.object, "event");
    if (!e.kind.isEmpty())
        e.id = text(e.object, "job");
    return e;
}

// The lines of a device one at a time, without their newline, in memory
// bounded by the longest line kept; a longer line is passed over whole.
class LineReader
{
public:
    // The two extra bytes hold the newline and the NUL that readLine appends. A line of exactly
    // 65536 bytes plus its newline therefore fits in one read, while one of 65537 bytes fills the
    // buffer without a newline and is found too long.
    explicit LineReader(QIODevice &in) : in_(in), buffer_(history::MAX_LINE + 2, Qt::Uninitialized) {}

    // False at the end. A line longer than MAX_LINE comes out empty, with
    // *too_long set.
    bool next(QByteArray *line, bool *too_long)
    {
        const qint64 n = in_.readLine(buffer_.data(), buffer_.size());
        if (n <= 0)
            return false;
        const bool newline = buffer_[n - 1] == '\n';
        const qint64 length = newline ? n - 1 : n;
        *too_long = length > history::MAX_LINE;
        // Without this the remainder of a long line would come out as lines of its own and shift
        // the numbering. A last line that merely lacks its newline is at the end already and is
        // kept.
        if (!newline && !in_.atEnd())
            pass_rest_of_line();
        *line = *too_long ? QByteArray() : QByteArray(buffer_.constData(), length);
        return true;
    }

private:
    void pass_rest_of_line()
    {
        qint64 n = 0;
        while ((n = in_.readLine(buffer_.data(), buffer_.size())) > 0 && buffer_[n - 1] != '\n') {
        }
    }

    QIODevice &in_;
    QByteArray buffer_;
};

// Keeps the newest max_jobs jobs in order of their first line. A dropped
// job's slot goes at once, so memory follows the jobs kept.
class Merger
{
public:
    explicit Merger(int max_jobs) : max_jobs_(max_jobs) {}

    void add(const QByteArray &line, qint64 number)
    {
        const Event e = event_of(line);
        if (e.id.isEmpty()) {
            ++read.skipped;
            return;
        }
        HistoryJob &job = job_for(e.id, number);
        // A newer version's event is kept for a rewrite, not read.
        if (known_event(e.kind))
            take_line(job, e.kind, e.object);
    }

    HistoryRead finish()
    {
        for (Slot &slot : slots_) {
            // The id is copied here before the job is moved out below. Jobs with only unknown
            // events get an entry too, which is what preserves their lines in a rewrite.
            read.first_lines.insert(slot.job.id, slot.first_line);
            if (slot.job.has_started || slot.job.has_ended || slot.job.has_confirmed)
                read.jobs.append(std::move(slot.job));
        }
        return std::move(read);
    }

    HistoryRead read;

private:
    // The reference is good only until a later call drops that slot. A dropped job's id is
    // forgotten, so a later line naming it opens a fresh slot whose first_line is that later line.
    HistoryJob &job_for(const QString &id, qint64 number)
    {
        const auto found = index_.constFind(id);
        if (found != index_.constEnd())
            return slots_[size_t(*found - base_)].job;
        if (qsizetype(slots_.size()) >= max_jobs_)
            drop_oldest();
        index_.insert(id, base_ + qint64(slots_.size()));
        slots_.push_back({HistoryJob{}, number});
        slots_.back().job.id = id;
        return slots_.back().job;
    }

    void drop_oldest()
    {
        index_.remove(slots_.front().job.id);
        slots_.pop_front();
        ++base_;
        ++read.dropped;
    }

    int max_jobs_;
    struct Slot {
        HistoryJob job;
        qint64 first_line;
    };
    std::deque<Slot> slots_;
    qint64 base_ = 0;                // the number of slots_.front() among all jobs seen
    // Maps an id to its job's running number, not its place in slots_. With base_ 3, number 5 is
    // slots_[2]; after one drop base_ is 4 and the same number finds slots_[1], so dropping never
    // renumbers the entries left.
    QHash<QString, qint64> index_;
};

} // namespace

HistoryRead history::parse(QIODevice &in, int max_jobs)
{
    // At least one slot is needed: with a limit of 0, job_for would call drop_oldest on an empty
    // deque.
    Merger merger(max_jobs > 0 ? max_jobs : 1);
    LineReader lines(in);
    QByteArray line;
    bool too_long = false;
    qint64 number = 0;
    // Blank and overlong lines advance the number too, as they do in copy_kept_lines.
    for (; lines.next(&line, &too_long); ++number) {
        if (too_long)
            ++merger.read.skipped;
        else if (!line.trimmed().isEmpty())
            merger.add(line, number);
    }
    merger.read.lines = number;
    return merger.finish();
}

HistoryRead history::parse(const QByteArray &data, int max_jobs)
{
    QBuffer in;
    // QBuffer takes new data only while closed, so this comes before open.
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    return parse(in, max_jobs);
}

HistoryRead history::read_file(const QString &path, int max_jobs)
{
    const int fd = open_file(path, O_RDONLY);
    if (fd < 0) {
        HistoryRead none;
        if (errno != ENOENT)
            none.refused = QString::fromLocal8Bit(std::strerror(errno));
        return none;
    }
    QFile file;
    // The QFile closes the descriptor only once this open succeeds; on failure it is closed by
    // hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const qint64 size = file.size();
    const bool cut = size > MAX_READ;
    if (cut) {
        // The part line where reading begins is left out.
        QByteArray part;
        bool too_long = false;
        // For a 10 MiB file reading starts at 2 MiB and passes over everything to the next
        // newline, even a whole line that happens to begin there.
        if (!file.seek(size - MAX_READ) || !LineReader(file).next(&part, &too_long))
            return {};
    }
    // LineReader reads nothing ahead, so this is the exact start of the first line parse will see.
    // It must be taken before parse moves the position.
    const qint64 from = file.pos();
    HistoryRead read = parse(file, max_jobs);
    read.cut = cut;
    read.from = from;
    return read;
}

bool history::copy_kept_lines(QIODevice &in, const HistoryRead &read, QIODevice &out)
{
    const QHash<QString, qint64> &first_lines = read.first_lines;
    LineReader lines(in);
    QByteArray line;
    bool too_long = false;
    for (qint64 number = 0; lines.next(&line, &too_long); ++number) {
        if (too_long || line.trimmed().isEmpty())
            continue;
        const QString id = event_of(line).id;
        const auto kept = first_lines.constFind(id);
        const bool keep = number >= read.lines ? !id.isEmpty() : kept != first_lines.constEnd() && number >= *kept;
        if (keep && out.write(line + '\n') < 0)
            return false;
    }
    return true;
}
