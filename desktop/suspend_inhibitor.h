// Keeps the machine from suspending, shutting down or going idle while the
// lens is being written: a lens that loses power mid-transfer is left
// without working firmware. Best effort: where the system offers no such
// lock, the update goes on without it and nothing is shown.
//
// One source file per platform implements it (suspend_inhibitor_*.cpp); the
// build picks the one for the target.
#pragma once

#include <QString>

class SuspendInhibitor
{
public:
    SuspendInhibitor() = default;
    ~SuspendInhibitor() { release(); }
    SuspendInhibitor(const SuspendInhibitor &) = delete;
    SuspendInhibitor &operator=(const SuspendInhibitor &) = delete;

    // Takes the lock, unless it is held already; why is shown by the desktop
    // to a user who tries to suspend or shut down meanwhile.
    void take(const QString &why);
    void release();
    bool held() const { return handle_ >= 0; }

private:
    int handle_ = -1;
};
