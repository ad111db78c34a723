// How long reading a large update history takes and how much memory it
// needs: an 8 MiB file of one-line jobs, the most the reader reads. Prints
// the figures; it asserts nothing.
#include "history_reader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

long peak_rss_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Written in small pieces, so that making the file adds nothing to the peak.
qint64 write_jobs(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    qint64 jobs = 0;
    while (file.size() < size)
        file.write("{\"event\":\"ended\",\"job\":\"" + QByteArray::number(jobs++) + "\"}\n");
    return jobs;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("brimlock")));
    QFile::setPermissions(dir.filePath(QStringLiteral("brimlock")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                        | QFileDevice::ExeOwner);
    const QString path = dir.filePath(QStringLiteral("brimlock/history.jsonl"));
    const qint64 jobs = write_jobs(path, history::MAX_READ);
    const long before = peak_rss_kib();
    QElapsedTimer clock;
    clock.start();
    const HistoryRead read = history::read_file(path);
    const qint64 ms = clock.elapsed();
    std::printf("history read: %lld jobs in %lld KiB, %lld ms, %lld kept, peak memory +%ld KiB\n",
                jobs, QFileInfo(path).size() / 1024, ms, qint64(read.jobs.size()), peak_rss_kib() - before);
    return 0;
}
