// Which run of the program writes a job: the machine, its boot and the
// process. A later start calls a job interrupted only once that run is
// surely gone; a job of another machine sharing the home folder, or of a
// copy still running here, is left to the run that owns it.
#pragma once

#include <QJsonObject>
#include <QString>

struct JobOwner {
    QString machine;        // the system's machine id
    QString host;           // its host name, for people reading the file
    QString boot;           // the kernel's boot id
    qint64 pid = -1;
    qint64 pid_start = -1;  // the process's start, in clock ticks since boot

    static JobOwner this_run();
    static JobOwner from_json(const QJsonObject &started);
    void add_to(QJsonObject &started) const;

    // False only when the owning run has ended: the same machine has booted
    // since, or its process is gone. A job recorded without an owner (by an
    // older version) counts as ended.
    bool may_still_run() const;
};
