#include "update_history.h"

#include "file_size_signal.h"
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
    if (!*created && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    return (st.st_mode & 0777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

bool is_at_path(int fd, const QString &path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
           && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool ends_with_newline(int fd)
{
    struct stat st {};
    char last = '\n';
    return ::fstat(fd, &st) != 0 || st.st_size == 0 || ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

QString &folder_name()
{
    static QString name = QStringLiteral("brimlock");
    return name;
}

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
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QLatin1Char('/') + folder_name() + QStringLiteral("/history.jsonl");
}

void UpdateHistory::use_folder(const QString &name)
{
    folder_name() = name;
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

std::optional<HistoryJob> UpdateHistory::unfinished() const
{
    const QList<HistoryJob> jobs = ended_runs(history::read_file(path_));
    return jobs.isEmpty() ? std::nullopt : std::optional<HistoryJob>(jobs.last());
}

// The jobs are judged before the lock is taken: two copies starting at once
// may both end a job, and the first end read counts.
QList<HistoryJob> UpdateHistory::end_interrupted(bool *recorded)
{
    const QList<HistoryJob> jobs = ended_runs(history::read_file(path_));
    *recorded = true;
    if (jobs.isEmpty())
        return jobs;
    QByteArray lines;
    for (const HistoryJob &job : jobs)
        lines += line_of({{QStringLiteral("event"), QStringLiteral("ended")},
                          {QStringLiteral("word"), QStringLiteral("interrupted")},
                          {QStringLiteral("kind"), QStringLiteral("interrupted")}},
                         job.id);
    const HistoryLock lock(path_);
    *recorded = write_lines(lines, true);
    return jobs;
}

QString UpdateHistory::new_job_id()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void UpdateHistory::started(const JobStart &job)
{
    job_ = next_job_.isEmpty() ? new_job_id() : next_job_;
    next_job_.clear();
    confirm_job_.clear();
    const QByteArray sha256 = QCryptographicHash::hash(job.payload, QCryptographicHash::Sha256).toHex();
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("started")},
                      {QStringLiteral("brimlock"), QStringLiteral(BRIMLOCK_VERSION)},
                      {QStringLiteral("lens_product"), job.lens_product},
                      {QStringLiteral("lens_serial"), job.lens_serial},
                      {QStringLiteral("lens_firmware"),
                       job.lens_firmware.isEmpty() ? QJsonValue() : QJsonValue(job.lens_firmware)},
                      {QStringLiteral("package_product"), job.package_product},
                      {QStringLiteral("package_description"), job.package_description},
                      {QStringLiteral("package_stamp"), job.package_stamp},
                      {QStringLiteral("package_size"), double(job.payload.size())},
                      {QStringLiteral("package_sha256"), QString::fromLatin1(sha256)}};
    owner_.add_to(event);
    job_started_ = QDateTime::currentDateTimeUtc();
    event.insert(QStringLiteral("time"), job_started_.toString(Qt::ISODateWithMs));
    // A file that could not take the new line is not rewritten either, nor
    // one that another copy may be changing. The one warning says what
    // happened: a line not recorded outweighs a file not trimmed.
    const HistoryLock lock(path_);
    const bool recorded = write_lines(line_of(event, job_), true);
    if (recorded && lock.held())
        trim();
    else if (recorded && lock.unusable())
        warn(QStringLiteral("cannot be locked"), lock.error(), "it is not trimmed to the newest jobs");
    confirm_serial_ = job.lens_serial;
    // The job's time begins at its first packet, after the waits above.
    clock_.start();
}

void UpdateHistory::ended(const QString &word, const JobFailure &failure)
{
    if (job_.isEmpty())
        return;
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("ended")},
                      {QStringLiteral("word"), word},
                      {QStringLiteral("duration_ms"), double(clock_.elapsed())}};
    if (!failure.kind.isEmpty())
        event.insert(QStringLiteral("kind"), failure.kind);
    if (failure.block > 0)
        event.insert(QStringLiteral("block"), failure.block);
    if (failure.blocks > 0)
        event.insert(QStringLiteral("blocks"), failure.blocks);
    const QByteArray line = line_of(event, job_);
    const HistoryLock lock(path_);
    write_lines(line, true);
    if (word == QLatin1String("ok"))
        confirm_job_ = job_;
    job_.clear();
}

bool UpdateHistory::awaits_confirmation(const QString &serial) const
{
    return !confirm_job_.isEmpty() && serial == confirm_serial_;
}

int UpdateHistory::failures_in_a_row(const QString &lens_product, const QString &lens_serial) const
{
    const HistoryRead read = history::read_file(path_);
    int failures = 0;
    for (auto job = read.jobs.crbegin(); job != read.jobs.crend(); ++job) {
        if (!job->has_ended || job->lens_serial != lens_serial
            || job->lens_product.compare(lens_product, Qt::CaseInsensitive) != 0)
            continue;
        if (job->word == QLatin1String("ok"))
            break;
        ++failures;
    }
    return failures;
}

void UpdateHistory::confirmed(const QString &lens_firmware, bool matches_package)
{
    if (confirm_job_.isEmpty())
        return;
    const HistoryLock lock(path_);
    write_lines(line_of({{QStringLiteral("event"), QStringLiteral("confirmed")},
                         {QStringLiteral("lens_firmware"), lens_firmware},
                         {QStringLiteral("matches_package"), matches_package}},
                        confirm_job_),
                false);
    confirm_job_.clear();
}

QByteArray UpdateHistory::line_of(QJsonObject event, const QString &job)
{
    event.insert(QStringLiteral("job"), job);
    if (!event.contains(QLatin1String("time")))
        event.insert(QStringLiteral("time"), now_utc());
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

// A copy that waited in vain for the lock writes without it, and another
// copy may then be putting a rewritten file in place: lines that went into
// the file just replaced are written again into the new one (a line read
// twice counts once).
bool UpdateHistory::write_lines(const QByteArray &lines, bool sync)
{
    const FileSizeSignalIgnored limit_fails_the_write;
    constexpr int ATTEMPTS = 3;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        bool folder_created = false;
        const int fd = open_for_append(&folder_created);
        if (fd < 0) {
            warn(QStringLiteral("cannot be opened"), errno);
            return false;
        }
        // A line cut off by a crash is ended first, so that these stay whole.
        const QByteArray bytes = ends_with_newline(fd) ? lines : '\n' + lines;
        struct stat before {};
        const bool sized = ::fstat(fd, &before) == 0;
        const bool written = write_all(fd, bytes) && (!sync || ::fsync(fd) == 0);
        const int error = errno;
        // A write cut short (a full disk, a file-size limit) leaves no
        // half line behind.
        if (!written && sized && ::ftruncate(fd, before.st_size) == 0)
            ::fsync(fd);
        const bool replaced = written && !is_at_path(fd, path_);
        ::close(fd);
        if (folder_created)
            sync_folder(QFileInfo(path_).absolutePath());
        if (!written) {
            warn(QStringLiteral("cannot be written"), error);
            return false;
        }
        if (!replaced)
            return true;
    }
    return true;
}

// A regular file of this user in a private folder of this user, never
// reached through a symbolic link; -1 with errno set otherwise.
int UpdateHistory::open_for_append(bool *folder_created)
{
    const QString dir = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(QFileInfo(dir).absolutePath()) || !own_private_folder(dir, folder_created))
        return -1;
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

// Only the newest jobs are kept: a file grown past the most is written anew
// with fewer, beside the old one, and put in its place in one step. The
// caller holds the lock; what a copy without it adds meanwhile is carried
// over.
void UpdateHistory::trim()
{
    // A file known to be within bounds is not read again: only the first
    // job of a run reads it whole, and the one that takes it past the most.
    if (jobs_in_file_ >= 0 && ++jobs_in_file_ <= history::MAX_JOBS)
        return;
    // Read as a rewrite would keep it, below the most, so that the next
    // rewrite is some jobs away; what it drops tells whether one is due.
    const HistoryRead read = history::read_file(path_, KEPT_BY_TRIM);
    jobs_in_file_ = int(read.first_lines.size()) + read.dropped;
    if (jobs_in_file_ <= history::MAX_JOBS && !read.cut)
        return;
    QFile old_file;
    const int fd = history::open_file(path_, O_RDONLY);
    if (fd < 0 || !old_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !old_file.seek(read.from)) {
        if (fd >= 0 && !old_file.isOpen())
            ::close(fd);
        warn(QStringLiteral("cannot be rewritten"), errno);
        return;
    }
    const FileSizeSignalIgnored limit_fails_the_write;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        warn(QStringLiteral("cannot be rewritten"), errno);
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!history::copy_kept_lines(old_file, read, file) || !file.commit()) {
        warn(QStringLiteral("cannot be rewritten"), errno);
        return;
    }
    jobs_in_file_ = int(read.first_lines.size());
    keep_lines_added_since(old_file.handle(), old_file.pos());
}

// Lines that a copy without the lock appended to the old file after it was
// read go on in the new one.
void UpdateHistory::keep_lines_added_since(int old_fd, qint64 read_to)
{
    struct stat st {};
    if (::fstat(old_fd, &st) != 0 || st.st_size <= read_to)
        return;
    QByteArray added(qsizetype(qMin<qint64>(st.st_size - read_to, history::MAX_READ)), Qt::Uninitialized);
    const ssize_t n = ::pread(old_fd, added.data(), size_t(added.size()), read_to);
    added.truncate(n > 0 ? added.lastIndexOf('\n', n - 1) + 1 : 0);
    if (!added.isEmpty())
        write_lines(added, true);
}

void UpdateHistory::warn(const QString &what, int error, const char *meaning)
{
    if (warned_)
        return;
    warned_ = true;
    std::fprintf(stderr, "brimlock: the update history %s %s (%s); %s\n",
                 qPrintable(QDir::toNativeSeparators(path_)), qPrintable(what), std::strerror(error), meaning);
}
