// Reads the update history: a JSON Lines file of events, each naming its
// job. Whatever the file holds (cut lines, garbage, unknown fields, any
// size), reading ends in bounded time and memory; lines that cannot be read
// are skipped and counted.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One update, merged from its events.
struct HistoryJob {
    QString id;
    // "started": written before the first packet.
    bool has_started = false;
    QDateTime started;           // UTC
    QString brimlock_version;
    QString lens_product;
    QString lens_serial;
    QString lens_firmware;       // as the window showed it before the update
    QString package_product;
    QString package_description;
    QString package_stamp;
    qint64 package_size = -1;
    QString package_sha256;
    // "ended": the job's last word, or "interrupted" when a later start
    // found the job unfinished.
    bool has_ended = false;
    QDateTime ended;
    QString word;
    qint64 duration_ms = -1;     // -1 when not known
    // "confirmed": the lens read again after "ok".
    bool has_confirmed = false;
    bool confirmed_matches = false;
    QString confirmed_firmware;
    // The file's lines for this job, as read, for a rewrite.
    QList<QByteArray> lines;
};

struct HistoryRead {
    QList<HistoryJob> jobs;      // oldest first, at most the newest max_jobs
    int skipped = 0;             // lines that could not be read
    int dropped = 0;             // older jobs beyond max_jobs
    bool cut = false;            // the file was larger than is read; its start was left out
};

namespace history {

constexpr int MAX_JOBS = 500;
constexpr qsizetype MAX_LINE = 64 * 1024;
constexpr qint64 MAX_READ = 8 * 1024 * 1024;

HistoryRead parse(const QByteArray &data, int max_jobs = MAX_JOBS);
// A missing file reads as an empty history. Only the last MAX_READ bytes of
// a larger file are read.
HistoryRead read_file(const QString &path, int max_jobs = MAX_JOBS);

} // namespace history
