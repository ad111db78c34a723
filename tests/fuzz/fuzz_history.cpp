// The update history's reader and printers over any file contents. The
// first byte chooses how many jobs are kept, the rest is the file.
// Invariants: at most that many jobs, each with its own non-empty id;
// the kept jobs' lines, copied out as a rewrite does, read back as the
// same jobs with nothing skipped or dropped; the JSON printout is one array of them.
#include "history_print.h"
#include "history_reader.h"
#include "history_table.h"
#include "text_table.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int max_jobs = 1 + data[0] % 8;
    const QByteArray file(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const HistoryRead read = history::parse(file, max_jobs);

    check(read.jobs.size() <= max_jobs && read.skipped >= 0 && read.dropped >= 0);
    QSet<QString> ids;
    for (const HistoryJob &job : read.jobs) {
        check(!job.id.isEmpty() && !ids.contains(job.id) && read.first_lines.value(job.id, -1) >= 0);
        ids.insert(job.id);
    }
    QBuffer in, out;
    in.setData(file);
    check(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    check(history::copy_kept_lines(in, read, out));
    const QByteArray rewrite = out.data();

    const HistoryRead again = history::parse(rewrite, max_jobs);
    check(again.skipped == 0 && again.dropped == 0 && again.jobs.size() == read.jobs.size());
    for (qsizetype i = 0; i < read.jobs.size(); ++i) {
        const HistoryJob &a = read.jobs[i];
        const HistoryJob &b = again.jobs[i];
        check(a.id == b.id && a.has_started == b.has_started && a.has_ended == b.has_ended
              && a.has_confirmed == b.has_confirmed && a.word == b.word && a.lens_serial == b.lens_serial
              && a.confirmed_firmware == b.confirmed_firmware && a.package_stamp == b.package_stamp);
    }

    for (int width : {ANY_WIDTH, 80, 30})
        check(!history_table(read, width).isEmpty());
    const QJsonDocument printed = QJsonDocument::fromJson(history::json(read));
    check(printed.isArray() && printed.array().size() == read.jobs.size());
    return 0;
}
