/*
 * Keeps a log of firmware updates as lines of JSON, one event to a line, tied together by a job
 * id. A job gets its id in started(), its result in ended(), and after the word "ok" it waits for
 * confirmed(), so the calls belong in that order. Writers take a HistoryLock on the path and go
 * through append(), which checks the folder and file each time. What the reader finds started but
 * not ended, by an owner that no longer runs, counts as interrupted. A log that cannot be written
 * costs one warning on stderr.
 */
#include "update_history.h"

#include "history_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>
#include <QCryptographicHash>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString now_utc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A short write goes on from where it stopped and an interrupted one is repeated; empty input
// succeeds without a write.
bool write_all(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The folder must be a real one of this user; it is made private.
bool own_private_folder(const QString &dir, bool *created)
{
    const QByteArray name = QFile::encodeName(dir);
    *created = ::mkdir(name.constData(), 0700) == 0;
    // EEXIST may also mean a plain file or a link of that name, so the checks below decide. They
    // use lstat, which reports a link as itself instead of following it.
    if (!*created && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        // The lstat succeeded and left no reason of its own; append() prints errno in its warning.
        errno = EPERM;
        return false;
    }
    return (st.st_mode & 0777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

// When the size or the last byte cannot be read the answer is yes, as for an empty file, so no
// stray blank line is added.
bool ends_with_newline(int fd)
{
    struct stat st {};
    char last = '\n';
    return ::fstat(fd, &st) != 0 || st.st_size == 0 || ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

// A new file's name is stored in its folder, which syncing the file alone need not write out.
// Failure here is ignored.
void sync_folder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

QString UpdateHistory::default_path()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path counts as unset: "state" gives ~/.local/state, not a folder under the
    // working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/brimlock/history.jsonl");
}

UpdateHistory::UpdateHistory(const QString &path)
    : path_(path)
{
}

QList<HistoryJob> UpdateHistory::ended_runs(const HistoryRead &read)
{
    QList<HistoryJob> jobs;
    for (const HistoryJob &job : read.jobs) {
        if (job.has_started && !job.has_ended && !job.owner.may_still_run())
            jobs.append(job);
    }
    return jobs;
}

// Only looks: unlike end_interrupted() it takes no lock and writes nothing.
std::optional<HistoryJob> UpdateHistory::unfinished() const
{
    const QList<HistoryJob> jobs = ended_runs(history::read_file(path_));
    return jobs.isEmpty() ? std::nullopt : std::optional<HistoryJob>(jobs.last());
}

std::optional<HistoryJob> UpdateHistory::end_interrupted(bool *recorded)
{
    *recorded = true;
    const HistoryLock lock(path_);
    // Read under the lock, so that another copy holding it cannot add lines between this look and
    // the appends. Of two interrupted jobs both get an "ended" line, and the later one is
    // returned.
    const QList<HistoryJob> jobs = ended_runs(history::read_file(path_));
    for (const HistoryJob &job : jobs) {
        if (!append({{QStringLiteral("event"), QStringLiteral("ended")},
                     {QStringLiteral("word"), QStringLiteral("interrupted")}},
                    job.id, true))
            *recorded = false;
    }
    return jobs.isEmpty() ? std::nullopt : std::optional<HistoryJob>(jobs.last());
}

void UpdateHistory::started(const JobStart &job)
{
    job_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A new job gives up the confirmation an earlier one still waited for.
    confirm_job_.clear();
    clock_.start();
    const QByteArray sha256 = QCryptographicHash::hash(job.payload, QCryptographicHash::Sha256).toHex();
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("started")},
                            {QStringLiteral("brimlock"), QStringLiteral(BRIMLOCK_VERSION)},
                            {QStringLiteral("lens_product"), job.lens_product},
                            {QStringLiteral("lens_serial"), job.lens_serial},
                            {QStringLiteral("lens_firmware"), job.lens_firmware},
                            {QStringLiteral("package_product"), job.package_product},
                            {QStringLiteral("package_description"), job.package_description},
                            {QStringLiteral("package_stamp"), job.package_stamp},
                            {QStringLiteral("package_size"), double(job.payload.size())},
                            {QStringLiteral("package_sha256"), QString::fromLatin1(sha256)}};
    owner_.add_to(event);
    // A file that could not take the new line is not rewritten either, nor
    // one that another copy may be changing.
    const HistoryLock lock(path_);
    if (append(event, job_, true) && lock.held())
        trim();
    confirm_serial_ = job.lens_serial;
}

void UpdateHistory::ended(const QString &word)
{
    // Without a started job, or on a second call for the same one, nothing is written.
    if (job_.isEmpty())
        return;
    const HistoryLock lock(path_);
    append({{QStringLiteral("event"), QStringLiteral("ended")},
            {QStringLiteral("word"), word},
            {QStringLiteral("duration_ms"), double(clock_.elapsed())}},
           job_, true);
    if (word == QLatin1String("ok"))
        confirm_job_ = job_;
    job_.clear();
}

bool UpdateHistory::awaits_confirmation(const QString &serial) const
{
    return !confirm_job_.isEmpty() && serial == confirm_serial_;
}

void UpdateHistory::confirmed(const QString &lens_firmware, bool matches_package)
{
    if (confirm_job_.isEmpty())
        return;
    const HistoryLock lock(path_);
    append({{QStringLiteral("event"), QStringLiteral("confirmed")},
            {QStringLiteral("lens_firmware"), lens_firmware},
            {QStringLiteral("matches_package"), matches_package}},
           confirm_job_, false);
    // Cleared even if the append failed, so each job is confirmed at most once.
    confirm_job_.clear();
}

bool UpdateHistory::append(QJsonObject event, const QString &job, bool sync)
{
    event.insert(QStringLiteral("job"), job);
    event.insert(QStringLiteral("time"), now_utc());
    bool folder_created = false;
    const int fd = open_for_append(&folder_created);
    if (fd < 0) {
        warn(QStringLiteral("cannot be opened"), errno);
        return false;
    }
    QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    // A line cut off by a crash is ended first, so that this one stays whole.
    if (!ends_with_newline(fd))
        line.prepend('\n');
    const bool written = write_all(fd, line)
                         && (!sync || ::fsync(fd) == 0);
    // Kept now, because closing the file and syncing the folder may overwrite errno before the
    // warning.
    const int error = errno;
    ::close(fd);
    if (folder_created)
        sync_folder(QFileInfo(path_).absolutePath());
    if (!written)
        warn(QStringLiteral("cannot be written"), error);
    return written;
}

// A regular file of this user in a private folder of this user, never
// reached through a symbolic link; -1 with errno set otherwise.
int UpdateHistory::open_for_append(bool *folder_created)
{
    const QString dir = QFileInfo(path_).absolutePath();
    // mkpath makes only the parents; the last folder is left to own_private_folder(), which
    // creates it with mode 0700 and reports whether it was new.
    if (!QDir().mkpath(QFileInfo(dir).absolutePath()) || !own_private_folder(dir, folder_created))
        return -1;
    // Opened for reading too, since ends_with_newline() reads the last byte; O_APPEND puts each
    // write at the file's current end.
    const int fd = history::open_file(path_, O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Only the newest jobs are kept: a file grown past them is written anew
// beside the old one and put in its place in one step. The caller holds the
// lock, so no other copy appends in between.
void UpdateHistory::trim()
{
    const HistoryRead read = history::read_file(path_);
    if (read.dropped == 0 && !read.cut)
        return;
    QFile old_file;
    const int fd = history::open_file(path_, O_RDONLY);
    if (fd < 0 || !old_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !old_file.seek(read.from)) {
        // Once open, old_file closes the descriptor itself, also when only the seek failed. It is
        // closed by hand only if old_file never took it.
        if (fd >= 0 && !old_file.isOpen())
            ::close(fd);
        warn(QStringLiteral("cannot be rewritten"), errno);
        return;
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        warn(QStringLiteral("cannot be rewritten"), errno);
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A failed copy skips the commit, and QSaveFile then discards its temporary file and leaves
    // the old history in place.
    if (!history::copy_kept_lines(old_file, read, file) || !file.commit())
        warn(QStringLiteral("cannot be rewritten"), errno);
}

void UpdateHistory::warn(const QString &what, int error)
{
    if (warned_)
        return;
    warned_ = true;
    std::fprintf(stderr, "brimlock: the update history %s %s (%s); updates go on without it\n",
                 qPrintable(QDir::toNativeSeparators(path_)), qPrintable(what), std::strerror(error));
}
