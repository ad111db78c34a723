// One running copy of Brimlock per user. Two copies would each poll the
// lens, and the second one's identification pass would query the lens in
// the middle of the first one's transfer.
#pragma once

#include <QLockFile>
#include <QString>

class SingleCopyLock
{
public:
    SingleCopyLock();

    // True when no other copy runs; the lock is then held until this object
    // goes. A lock left behind by a copy that crashed is taken over.
    bool acquire();

    // The lock file, in the user's runtime directory, else in a folder of
    // their cache in their home; empty when they have neither.
    static QString lock_path();

private:
    const QString path_;   // before lock_, which is made from it
    QLockFile lock_;
};
