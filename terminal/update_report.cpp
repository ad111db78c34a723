#include "update_report.h"

#include "failure_explanation.h"
#include "history_print.h"
#include "history_reader.h"
#include "lens_survey.h"
#include "stamp_text.h"
#include "well_formed.h"

#include <QJsonDocument>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int BAR_WIDTH = 30;

QString minutes_seconds(qint64 ms)
{
    const qint64 tenths = ms / 100;
    return QStringLiteral("%1:%2.%3").arg(tenths / 600).arg(tenths / 10 % 60, 2, 10, QChar('0')).arg(tenths % 10);
}

void put(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

UpdateReport::UpdateReport(bool json)
    : json_(json)
    , terminal_(!json && isatty(STDOUT_FILENO))
{
}

UpdateReport::UpdateReport(bool json, const QString &lens_serial)
    : json_(json)
    , terminal_(!json && isatty(STDOUT_FILENO))
    , lens_serial_(lens_serial)
{
}

void UpdateReport::event(const char *name, QJsonObject fields)
{
    // Texts from the history file have not been through discovery's check.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->isString())
            *it = well_formed(it->toString());
    }
    fields.insert(QStringLiteral("event"), QLatin1String(name));
    if (lens_serial_)
        fields.insert(QStringLiteral("serial"), well_formed(*lens_serial_));
    put(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
}

void UpdateReport::line(const QString &text)
{
    if (line_open_)
        put("\n");
    line_open_ = false;
    put(text.toUtf8() + '\n');
}

void UpdateReport::say(const QString &text)
{
    if (!json_)
        line(text);
}

void UpdateReport::interrupted(const HistoryJob &job)
{
    const QString started = job.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (json_) {
        event("interrupted", {{QStringLiteral("product"), history::json_text(job.lens_product)},
                              {QStringLiteral("serial"), history::json_text(job.lens_serial)},
                              {QStringLiteral("started"), history::json_time(job.has_started, job.started)}});
        return;
    }
    line(QStringLiteral("The last update did not finish (%1, serial %2, %3). The lens may not work until it is "
                        "updated.")
             .arg(terminal_safe(job.lens_product), terminal_safe(job.lens_serial), started));
}

void UpdateReport::lens_chosen(const SurveyedLens &lens, bool reinstall)
{
    const QString firmware = firmware_text(lens.lens);
    if (json_) {
        event("lens", {{QStringLiteral("product"), lens.lens.product},
                       {QStringLiteral("serial"), lens.lens.serial},
                       {QStringLiteral("firmware"), firmware.isEmpty() ? QJsonValue() : QJsonValue(firmware)},
                       {QStringLiteral("package"),
                        QJsonObject{{QStringLiteral("description"), lens.package->desc},
                                    {QStringLiteral("firmware"), stamp_text(lens.package->stamp).trimmed()}}},
                       {QStringLiteral("reinstall"), reinstall}});
        return;
    }
    line(QStringLiteral("Lens:    %1, serial %2, firmware %3")
             .arg(terminal_safe(lens.lens.product), terminal_safe(lens.lens.serial),
                  firmware.isEmpty() ? QStringLiteral("unknown (%1)").arg(state_words(lens)) : firmware));
    line(QStringLiteral("Package: %1 (firmware %2)")
             .arg(terminal_safe(lens.package->desc), stamp_text(lens.package->stamp).trimmed()));
}

void UpdateReport::writing(int blocks)
{
    blocks_ = blocks;
    block_ = 0;
    shown_percent_ = -1;
    clock_.start();
    say(QStringLiteral("Writing the lens. Keep it connected until Brimlock says that it has finished."));
    show(0);
}

QString UpdateReport::progress_line(int percent) const
{
    const int filled = BAR_WIDTH * percent / 100;
    const QString bar = QString(filled, QChar('#')) + QString(BAR_WIDTH - filled, QChar('.'));
    const int digits = QString::number(blocks_).size();
    return QStringLiteral("%1% [%2] %3/%4 blocks  %5")
        .arg(percent, 3)
        .arg(bar)
        .arg(block_, digits)
        .arg(blocks_)
        .arg(minutes_seconds(clock_.elapsed()));
}

void UpdateReport::progress(int percent)
{
    ++block_;
    show(percent);
}

void UpdateReport::show(int percent)
{
    if (percent == shown_percent_)
        return;
    if (json_) {
        event("progress", {{QStringLiteral("percent"), percent},
                           {QStringLiteral("block"), block_},
                           {QStringLiteral("blocks"), blocks_},
                           {QStringLiteral("elapsed_ms"), double(clock_.elapsed())}});
    } else if (terminal_) {
        put('\r' + progress_line(percent).toUtf8());
        line_open_ = true;
    } else if (percent / 10 != shown_percent_ / 10 || shown_percent_ < 0) {
        line(progress_line(percent));
    }
    shown_percent_ = percent;
}

void UpdateReport::last_word(const QString &word)
{
    word_ = word;
    const bool ok = word == QLatin1String("ok");
    if (json_) {
        event("result", {{QStringLiteral("word"), word},
                         {QStringLiteral("ok"), ok},
                         {QStringLiteral("meaning"), meaning(word)},
                         {QStringLiteral("elapsed_ms"), double(clock_.elapsed())}});
        return;
    }
    line(QStringLiteral("%1: %2 (%3)")
             .arg(ok ? QStringLiteral("Updated successfully") : QStringLiteral("Updated failed"), word,
                  meaning(word)));
}

QString UpdateReport::meaning(const QString &word) const
{
    // English whatever the language: the JSON form carries it too.
    return failure_meaning(word, block_, blocks_, true);
}

void UpdateReport::waiting_for_lens(int seconds)
{
    say(QStringLiteral("Reading the lens again once it is back (at most %1 s)...").arg(seconds));
}

void UpdateReport::confirmed(const QString &firmware, bool matches)
{
    firmware_after_ = firmware;
    if (json_) {
        event("confirmation", {{QStringLiteral("back"), true},
                               {QStringLiteral("firmware"), firmware},
                               {QStringLiteral("matches_package"), matches}});
        return;
    }
    line(matches ? QStringLiteral("Confirmed: the lens now holds firmware %1.").arg(firmware)
                 : QStringLiteral("The lens came back holding firmware %1, not the package's.").arg(firmware));
}

int UpdateReport::end(int status, const QString &message)
{
    if (json_)
        event(lens_serial_ ? "lens_end" : "end",
              {{QStringLiteral("status"), status}, {QStringLiteral("message"), message}});
    if (status != 0) {
        if (line_open_)
            put("\n");
        line_open_ = false;
        std::fflush(stdout);
        std::fprintf(stderr, "brimlock: %s\n", terminal_safe(message).toUtf8().constData());
    } else if (!json_) {
        line(terminal_safe(message));
    }
    return status;
}
