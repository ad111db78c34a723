#include "single_copy.h"

#include <QDir>
#include <QStandardPaths>

SingleCopyLock::SingleCopyLock()
    : lock_(lock_path())
{
    // Only a lock whose copy no longer runs is stale, however old it is: an
    // update may run for minutes.
    lock_.setStaleLockTime(0);
}

bool SingleCopyLock::acquire()
{
    if (lock_.tryLock(0))
        return true;
    // A runtime directory that cannot take the file must not keep the only
    // copy from starting.
    return lock_.error() != QLockFile::LockFailedError;
}

QString SingleCopyLock::lock_path()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/brimlock.lock");
}
