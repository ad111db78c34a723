// Which file is the update history, and the short lock around changing it.
// The reader and the writer open it by the same rules, so the file that
// tells of an unfinished job is the file where its end is written.
#pragma once

#include <QString>

namespace history {

// The folder and the file must be this user's own, the file a regular one,
// and neither reached through a symbolic link. Returns an open descriptor,
// or -1 with errno set. `flags` are open(2)'s access flags and O_CREAT;
// a new file gets mode 0600.
int open_file(const QString &path, int flags);

} // namespace history

// An exclusive lock on the history's folder, held while a copy of the
// program changes the file: another copy (one started with another runtime
// folder, or on another machine sharing the home folder) waits for it, so a
// rewrite never drops a line appended in between. It is held for a few
// milliseconds; a holder that never lets go is waited for one second.
class HistoryLock
{
public:
    explicit HistoryLock(const QString &history_path);
    ~HistoryLock();
    HistoryLock(const HistoryLock &) = delete;
    HistoryLock &operator=(const HistoryLock &) = delete;

    bool held() const { return fd_ >= 0; }
    // The lock file could not be had at all (not merely busy), and why.
    bool unusable() const { return error_ != 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};
