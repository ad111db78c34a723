#include "single_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SingleCopyLock::SingleCopyLock()
    : path_(lock_path())
    , lock_(path_)
{
    if (!path_.isEmpty())
        QDir().mkpath(QFileInfo(path_).path());
    // Only a lock whose copy no longer runs is stale, however old it is: an
    // update may run for minutes.
    lock_.setStaleLockTime(0);
}

bool SingleCopyLock::acquire()
{
    // Without a place of the user's own, the program runs unlocked.
    if (path_.isEmpty())
        return true;
    if (lock_.tryLock(0))
        return true;
    // A runtime directory that cannot take the file must not keep the only
    // copy from starting.
    return lock_.error() != QLockFile::LockFailedError;
}

// Only a folder of the user's own: in one that other users share, anyone
// could keep everyone else's copy from starting, as a lock whose copy runs
// is never stale.
QString SingleCopyLock::lock_path()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (cache.isEmpty())
            return QString();
        dir = cache + QStringLiteral("/brimlock");
    }
    return dir + QStringLiteral("/brimlock.lock");
}
