// Records each update in the user's history file, so that an update cut
// off by a crash, a kill or a power cut is found at the next start, and so
// that what was updated, when and how it ended can be looked up later.
//
// Recording never stands in the way of an update: when the file cannot be
// written, the update runs as always and one warning line goes to stderr.
#pragma once

#include "history_reader.h"
#include "job_owner.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <optional>

// Where a job that did not end "ok" failed: a stable word for its kind
// (job/failure_explanation.h), the block at which it came, counted from 1,
// and the job's blocks; -1 when not known or, for the block, when every
// block was acknowledged.
struct JobFailure {
    QString kind;
    int block = -1;
    int blocks = -1;
};

// What is known of a job as its first packet is about to go.
struct JobStart {
    QString lens_product;
    QString lens_serial;
    QString lens_firmware;     // empty: the lens gave no stamp
    QString package_product;
    QString package_description;
    QString package_stamp;
    QByteArray payload;
};

class UpdateHistory
{
public:
    // A file past history::MAX_JOBS jobs is cut to this many newest ones.
    static constexpr int KEPT_BY_TRIM = history::MAX_JOBS - 50;

    // $XDG_STATE_HOME/brimlock/history.jsonl, or under ~/.local/state when
    // that variable is unset, empty or not absolute.
    static QString default_path();
    // Another folder than "brimlock" under the state home: the demo keeps
    // its simulated jobs out of the real history.
    static void use_folder(const QString &name);

    explicit UpdateHistory(const QString &path = default_path());

    // The newest job that an ended run left without its last word, if any.
    // A job whose run may still be going (another copy, here or on another
    // machine sharing the file) is not one.
    std::optional<HistoryJob> unfinished() const;
    // Ends every such job with the word "interrupted" and returns them, oldest
    // first: lenses written at once leave one each. *recorded is false when
    // an end could not be written, so that the jobs will be found again at
    // the next start.
    QList<HistoryJob> end_interrupted(bool *recorded);

    // Written and synced to disk before the first packet.
    void started(const JobStart &job);
    // The id that the next job started gets, so that a front end can name
    // it before the job begins; by default each job gets a new one.
    void name_next_job(const QString &id) { next_job_ = id; }
    static QString new_job_id();
    // The job that runs, from started() to ended(); empty when none does.
    const QString &job_id() const { return job_; }
    // When it started, as its record gives it (UTC).
    const QDateTime &job_started() const { return job_started_; }
    // A failure's kind and place are recorded beside its word.
    void ended(const QString &word, const JobFailure &failure = {});
    // After "ok", the first identification of the lens with that serial
    // number says whether it now holds the package's firmware.
    bool awaits_confirmation(const QString &serial) const;
    void confirmed(const QString &lens_firmware, bool matches_package);

    // How many of the lens's newest ended jobs in a row, up to its last
    // "ok", did not end "ok" (an interrupted one counts), as the file tells.
    int failures_in_a_row(const QString &lens_product, const QString &lens_serial) const;

private:
    static QByteArray line_of(QJsonObject event, const QString &job);
    bool write_lines(const QByteArray &lines, bool sync);
    int open_for_append(bool *folder_created);
    void trim();
    void keep_lines_added_since(int old_fd, qint64 read_to);
    static QList<HistoryJob> ended_runs(const HistoryRead &read);
    void warn(const QString &what, int error, const char *meaning = "updates go on without it");

    const QString path_;
    const JobOwner owner_ = JobOwner::this_run();
    QString job_;
    QString next_job_;
    QDateTime job_started_;
    QElapsedTimer clock_;
    QString confirm_job_;
    QString confirm_serial_;
    bool warned_ = false;
    // The jobs the file holds as far as this copy knows: from its last read,
    // and those it has started since; -1 before the first read.
    int jobs_in_file_ = -1;
};
