// One running copy of Brimlock per user and machine. Two copies would each
// poll the lens, and the second one's identification pass would query the
// lens in the middle of the first one's transfer.
//
// The lock is an flock() on a file in a private folder of the user's home
// as the password database names it, whatever the environment says (cron
// and su leave XDG_RUNTIME_DIR unset, and $HOME may point anywhere). The
// file's name carries the machine id, so that machines sharing a home over
// NFS each lock their own file. The kernel lets go of the lock when its
// copy ends, however it ends, so a crash never leaves a lock to clear.
#pragma once

#include <QString>

// What the copy that holds the lock is, as its note in the file says, so
// that a copy it refuses can tell the user what runs.
enum class CopyRole { Unknown, Window, Update, List };

struct CopyHolder {
    CopyRole role = CopyRole::Unknown;   // Unknown: no note could be read
    qint64 pid = 0;                      // 0 when not known
};

class SingleCopyLock
{
public:
    SingleCopyLock() = default;
    ~SingleCopyLock();
    SingleCopyLock(const SingleCopyLock &) = delete;
    SingleCopyLock &operator=(const SingleCopyLock &) = delete;

    // True when no other copy runs; the lock is then held until this object
    // goes, noted in the file with this copy's process id and role. Where
    // the home cannot take it, the user's runtime folder /run/user/<uid>
    // does. A name that the kernel keeps (copy_name.h) is held beside the
    // file, so a copy is still refused after the file's folder has been
    // deleted. Also true, unlocked, with a line on stderr, where neither
    // can (no home, a folder of someone else's).
    bool acquire(CopyRole role);
    // After acquire() refused: the copy that holds the lock. One caught
    // between taking the lock and noting itself reads as Unknown, or for a
    // moment as the copy that held it before.
    CopyHolder holder() const { return holder_; }

    // ~/.local/state/brimlock/single-copy-<machine id>.lock, the home taken
    // from the password database.
    static QString default_path();
    // The lock this program takes: the default one, or one in the folder
    // given to keep_in().
    static QString lock_path();
    // For a program that must not exclude the installed one, nor be
    // excluded by it: the demo, whose lens is simulated, and test copies.
    static void keep_in(const QString &folder);

private:
    enum class Taken { Locked, OtherCopy, Unusable };
    Taken take(const QString &path, bool make_folder, CopyRole role);

    int fd_ = -1;
    int name_fd_ = -1;   // the copy's name beside the file (copy_name.h)
    CopyHolder holder_;
};
