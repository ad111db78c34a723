#include "single_copy.h"

#include "copy_name.h"
#include "file_size_signal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long PASSWD_BUFFER = 16384;

QString &chosen_folder()
{
    static QString folder;
    return folder;
}

// The home that the password database gives this user, not $HOME; empty
// without one, or where it is not there (a system user's /nonexistent):
// a home is never made here.
QString passwd_home()
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(hint > 0 ? hint : PASSWD_BUFFER));
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr)
        return QString();
    const QString home = QFile::decodeName(found->pw_dir);
    return QDir::isAbsolutePath(home) && QFileInfo(home).isDir() ? home : QString();
}

// One lock per machine, also where machines share the home: the machine id
// names it (only its hex digits go into the name).
QString file_name()
{
    QString id;
    for (const char c : QSysInfo::machineUniqueId()) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            id += QLatin1Char(c);
    }
    return id.isEmpty() ? QStringLiteral("single-copy.lock") : QStringLiteral("single-copy-%1.lock").arg(id);
}

// The folder, made if missing: a real folder of this user that nobody else
// can write into, never reached through a link; -1 otherwise. One that
// others can write into is refused, not tightened: for root, a shared
// folder such as /tmp is its own too.
int open_private_folder(const QString &dir, bool make)
{
    const QByteArray name = QFile::encodeName(dir);
    if (make) {
        QDir().mkpath(QFileInfo(dir).absolutePath());
        ::mkdir(name.constData(), 0700);
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A regular file of this user, never a link. Close-on-exec: a program
// started from the window (the browser for the maker's link) must not
// inherit the lock and keep it after this copy has ended. A read-only home
// still takes a lock on a file that is there.
int open_lock_file(int folder, const QByteArray &name)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | flags, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES))
        fd = ::openat(folder, name.constData(), O_RDONLY | flags);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The note names each role by a word, after the process id.
constexpr struct {
    CopyRole role;
    const char *word;
} ROLE_WORDS[] = {{CopyRole::Window, "window"}, {CopyRole::Update, "update"}, {CopyRole::List, "list"}};
// Longer than any note.
constexpr int NOTE_MAX = 64;

QByteArray role_word(CopyRole role)
{
    for (const auto &r : ROLE_WORDS) {
        if (r.role == role)
            return r.word;
    }
    return QByteArray();
}

// For a copy that is refused, and for a person asking which copy holds the
// lock: "<process id> <role>".
bool note_holder(int fd, CopyRole role)
{
    // A file-size limit below the note's length leaves the file empty
    // rather than holding part of a note, and never ends the program.
    const FileSizeSignalIgnored limit_fails_the_write;
    const QByteArray note = QByteArray::number(qint64(::getpid())) + ' ' + role_word(role) + '\n';
    const bool noted =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, note.constData(), size_t(note.size()), 0) == note.size();
    if (!noted && ::ftruncate(fd, 0) != 0)
        return false;
    return noted;
}

// An older copy's note has the process id alone.
CopyHolder read_holder(int fd)
{
    char buffer[NOTE_MAX] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (got <= 0)
        return {};
    const QList<QByteArray> fields = QByteArray(buffer, int(got)).simplified().split(' ');
    CopyHolder holder;
    bool number = false;
    holder.pid = fields[0].toLongLong(&number);
    if (!number || holder.pid <= 0)
        return {};
    for (const auto &r : ROLE_WORDS) {
        if (fields.size() == 2 && fields[1] == r.word)
            holder.role = r.role;
    }
    return holder;
}

// Where the home cannot take the lock (a folder there that root made
// through a shared $HOME, a read-only home without the file): the runtime
// folder that logind makes for the user, named by the user id, not by the
// environment. It is never made here.
QString runtime_path()
{
    return QStringLiteral("/run/user/%1/brimlock-single-copy.lock").arg(::geteuid());
}

} // namespace

SingleCopyLock::~SingleCopyLock()
{
    // Closing lets go of the lock and of the name.
    if (fd_ >= 0)
        ::close(fd_);
    if (name_fd_ >= 0)
        ::close(name_fd_);
}

SingleCopyLock::Taken SingleCopyLock::take(const QString &path, bool make_folder, CopyRole role)
{
    if (path.isEmpty())
        return Taken::Unusable;
    const int folder = open_private_folder(QFileInfo(path).path(), make_folder);
    if (folder < 0)
        return Taken::Unusable;
    const int fd = open_lock_file(folder, QFile::encodeName(QFileInfo(path).fileName()));
    ::close(folder);
    if (fd < 0)
        return Taken::Unusable;
    int locked = -1;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // A file system that cannot lock (an NFS home without its lock
        // service) is no place for it.
        const bool other_copy = errno == EWOULDBLOCK;
        if (other_copy)
            holder_ = read_holder(fd);
        ::close(fd);
        return other_copy ? Taken::OtherCopy : Taken::Unusable;
    }
    fd_ = fd;
    note_holder(fd_, role);
    return Taken::Locked;
}

bool SingleCopyLock::acquire(CopyRole role)
{
    Taken taken = take(lock_path(), true, role);
    if (taken == Taken::Unusable && chosen_folder().isEmpty())
        taken = take(runtime_path(), false, role);
    if (taken == Taken::OtherCopy)
        return false;
    // A copy whose file went with its folder still holds the name.
    name_fd_ = copy_name::take(QFile::encodeName(lock_path()));
    if (name_fd_ == copy_name::HELD_BY_ANOTHER_COPY) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        holder_ = {};
        return false;
    }
    if (taken == Taken::Locked || name_fd_ >= 0)
        return true;
    // Without a place of the user's own the program runs unlocked, and says
    // so: the only copy must not be kept from starting.
    std::fprintf(stderr, "brimlock: no folder of this user's own can take the one-copy lock (%s); "
                         "another copy started meanwhile would not be refused\n",
                 qUtf8Printable(lock_path()));
    return true;
}

QString SingleCopyLock::default_path()
{
    const QString home = passwd_home();
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/state/brimlock/") + file_name();
}

QString SingleCopyLock::lock_path()
{
    const QString &folder = chosen_folder();
    return folder.isEmpty() ? default_path() : folder + QLatin1Char('/') + file_name();
}

void SingleCopyLock::keep_in(const QString &folder)
{
    chosen_folder() = folder;
}
