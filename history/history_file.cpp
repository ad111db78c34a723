/*
 * Opens files of the history folder after checking who owns them, and builds the lock on the same
 * opening path. The folder is checked first, then the file through its open descriptor, and a
 * failure travels to the caller in errno. The lock is an flock on history.lock beside the history,
 * and it lasts as long as the descriptor stays open.
 */
#include "history_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LOCK_WAIT_MS = 1000;
constexpr int LOCK_RETRY_MS = 5;

bool is_own_folder(const QString &dir)
{
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

// O_NONBLOCK: a FIFO put in the file's place must not hold the program up.
int open_own_regular(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Asking the descriptor, not the path, judges the very file that was opened, even if the name
    // now leads elsewhere.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

int history::open_file(const QString &path, int flags)
{
    if (!is_own_folder(QFileInfo(path).absolutePath()))
        return -1;
    return open_own_regular(path, flags);
}

HistoryLock::HistoryLock(const QString &history_path)
{
    const QString lock_path = QFileInfo(history_path).absolutePath() + QStringLiteral("/history.lock");
    const int fd = history::open_file(lock_path, O_RDWR | O_CREAT);
    if (fd < 0) {
        // A history folder not made yet has nothing to guard.
        if (errno != ENOENT)
            error_ = errno;
        return;
    }
    QElapsedTimer waited;
    waited.start();
    // A blocking flock has no time limit, hence the short tries. Running out of time leaves error_
    // at 0, so a busy lock is neither held nor unusable.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            error_ = errno;
        if (error_ != 0 || waited.elapsed() >= LOCK_WAIT_MS) {
            ::close(fd);
            return;
        }
        QThread::msleep(LOCK_RETRY_MS);
    }
    fd_ = fd;
}

HistoryLock::~HistoryLock()
{
    if (fd_ >= 0)
        ::close(fd_);   // closing lets go of the lock
}
