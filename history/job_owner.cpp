/*
 * Ties a job to the run that wrote it and later judges whether that run can still be going. The
 * identity goes into the started event as JSON and comes back from it, with -1 for a number that
 * is missing or out of range. The judgement compares it with a fresh identity of the present run,
 * going from machine to boot to process.
 */
#include "job_owner.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace {

// Field 22 of /proc/PID/stat; -1 where there is no such file.
qint64 process_start(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.read(4096);
    // The command name in parentheses may hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    // The cut text begins at field 3, so field 22 is at index 19.
    const qint64 start = fields.size() > 19 ? fields[19].toLongLong(&ok) : -1;
    return ok ? start : -1;
}

bool process_exists(qint64 pid)
{
    // kill() takes 0 and negative numbers as process groups, and a number too large for pid_t
    // would be narrowed to another process's.
    if (pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    // Signal 0 is only a probe; EPERM means the process exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

qint64 whole(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= 9.0e15 ? qint64(v.toDouble()) : -1;
}

} // namespace

JobOwner JobOwner::this_run()
{
    JobOwner me;
    me.machine = QString::fromLatin1(QSysInfo::machineUniqueId());
    me.host = QSysInfo::machineHostName();
    me.boot = QString::fromLatin1(QSysInfo::bootUniqueId());
    me.pid = QCoreApplication::applicationPid();
    me.pid_start = process_start(me.pid);
    return me;
}

JobOwner JobOwner::from_json(const QJsonObject &started)
{
    JobOwner owner;
    owner.machine = started.value(QLatin1String("machine")).toString();
    owner.host = started.value(QLatin1String("host")).toString();
    owner.boot = started.value(QLatin1String("boot")).toString();
    owner.pid = whole(started, "pid");
    owner.pid_start = whole(started, "pid_start");
    return owner;
}

void JobOwner::add_to(QJsonObject &started) const
{
    started.insert(QStringLiteral("machine"), machine);
    started.insert(QStringLiteral("host"), host);
    started.insert(QStringLiteral("boot"), boot);
    started.insert(QStringLiteral("pid"), double(pid));
    started.insert(QStringLiteral("pid_start"), double(pid_start));
}

bool JobOwner::may_still_run() const
{
    if (pid < 0 || (machine.isEmpty() && host.isEmpty()))
        return false;
    const JobOwner me = this_run();
    // Host names decide only when either side lacks a machine id.
    const bool same_machine = !machine.isEmpty() && !me.machine.isEmpty() ? machine == me.machine : host == me.host;
    if (!same_machine)
        return true;     // only that machine can tell
    if (!boot.isEmpty() && !me.boot.isEmpty() && boot != me.boot)
        return false;
    if (!process_exists(pid))
        return false;
    // The number may have gone to another process since.
    const qint64 start = process_start(pid);
    // An unknown start on either side counts as still running. With both known, a recorded 500
    // against 900 now means a reused number.
    return start < 0 || pid_start < 0 || start == pid_start;
}
