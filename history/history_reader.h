// Reads the update history: a JSON Lines file of events, each naming its
// job. Whatever the file holds (cut lines, garbage, unknown fields, any
// size), reading ends in bounded time, and in memory bounded by the jobs
// kept, not by the lines read; lines that cannot be read are skipped and
// counted. Events of kinds this version does not know (from a newer one)
// are not read, nor counted as unreadable, and a rewrite keeps them.
#pragma once

#include "job_owner.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

class QIODevice;

// One update, merged from its events.
struct HistoryJob {
    QString id;
    // "started": written before the first packet.
    bool has_started = false;
    QDateTime started;           // UTC
    QString brimlock_version;
    QString lens_product;
    QString lens_serial;
    QString lens_firmware;       // as the window showed it before the update; empty: not known
    QString package_product;
    QString package_description;
    QString package_stamp;
    qint64 package_size = -1;
    QString package_sha256;
    JobOwner owner;
    // "ended": the job's last word, or "interrupted" when a later start
    // found the job unfinished.
    bool has_ended = false;
    QDateTime ended;
    QString word;
    qint64 duration_ms = -1;     // -1 when not known
    // A failure's kind and the block where it came, of how many (-1 when
    // not known: "ok", or a record of an earlier version).
    QString kind;
    qint64 block = -1;
    qint64 blocks = -1;
    // "confirmed": the lens read again after "ok".
    bool has_confirmed = false;
    bool confirmed_matches = false;
    QString confirmed_firmware;
};

struct HistoryRead {
    // The jobs with an event this version reads, oldest first, of the newest
    // max_jobs jobs.
    QList<HistoryJob> jobs;
    // Each of those newest jobs, also those with only a newer version's
    // events, with the number of its first line counted from where reading
    // began: a rewrite keeps their lines from there on.
    QHash<QString, qint64> first_lines;
    int skipped = 0;             // lines that could not be read
    int dropped = 0;             // older jobs beyond max_jobs
    bool cut = false;            // the file was larger than is read; its start was left out
    qint64 from = 0;             // the file offset where reading began
    qint64 lines = 0;            // the lines read from there
    QString refused;             // why an existing file was not read; empty when it was
};

namespace history {

constexpr int MAX_JOBS = 500;
constexpr qsizetype MAX_LINE = 64 * 1024;
constexpr qint64 MAX_READ = 8 * 1024 * 1024;

HistoryRead parse(QIODevice &in, int max_jobs = MAX_JOBS);
HistoryRead parse(const QByteArray &data, int max_jobs = MAX_JOBS);
// A missing file reads as an empty history. Only the last MAX_READ bytes of
// a larger file are read. The file is taken by history::open_file's rules.
HistoryRead read_file(const QString &path, int max_jobs = MAX_JOBS);

// Copies to `out` the lines of the kept jobs, from each one's first line on,
// reading `in` from where the read that kept them began; and every event
// line past the lines that read saw, which another copy added since.
bool copy_kept_lines(QIODevice &in, const HistoryRead &read, QIODevice &out);

} // namespace history
