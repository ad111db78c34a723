#include "update_report.h"

#include "cell_width.h"
#include "exit_status.h"
#include "failure_explanation.h"
#include "history_print.h"
#include "history_reader.h"
#include "identified_lens.h"
#include "lens_board.h"
#include "lens_survey.h"
#include "stamp_text.h"
#include "terminal_texts.h"
#include "terminal_width.h"
#include "text_table.h"
#include "well_formed.h"

#include <QJsonDocument>
#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

using namespace terminal_texts;

constexpr int BAR_WIDTH = 30;
// Erases the rest of a line redrawn in place, when it got shorter.
const char ERASE_TO_END[] = "\x1b[K";

// Cuts to whole tenths rather than rounding, and lets minutes run past 59: 83450 ms is 834 tenths,
// which gives 1:23.4.
QString minutes_seconds(qint64 ms)
{
    const qint64 tenths = ms / 100;
    return QStringLiteral("%1:%2.%3").arg(tenths / 600).arg(tenths / 10 % 60, 2, 10, QChar('0')).arg(tenths % 10);
}

// Flushed each time, since a redrawn line has no newline to push it out and a pipe would otherwise
// get its lines late, in large chunks.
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

// A report made with a serial number puts it into each JSON event and ends with "lens_end" instead
// of "end", so a reader can tell one lens's end from the whole command's.
UpdateReport::UpdateReport(bool json, const QString &lens_serial)
    : json_(json)
    , terminal_(!json && isatty(STDOUT_FILENO))
    , lens_serial_(lens_serial)
{
}

void UpdateReport::event(const char *name, QJsonObject fields)
{
    // The command's first event, whichever report tells it, names the
    // program's version; the job named in advance (null with --all, where
    // each lens's result names its job) goes in the first event that does
    // not name a job of its own (an interrupted job's).
    static std::atomic<bool> first{true};
    static std::atomic<bool> job_named{false};
    const bool is_first = first.exchange(false);
    if (is_first)
        fields.insert(QStringLiteral("brimlock"), QStringLiteral(BRIMLOCK_VERSION));
    // With --all no job is named in advance: null in the first event only,
    // never in a lens's event, whose result names its own.
    if (!fields.contains(QLatin1String("job")) && (is_first || !named_job_.isEmpty()) && !job_named.exchange(true))
        fields.insert(QStringLiteral("job"), named_job_.isEmpty() ? QJsonValue() : QJsonValue(named_job_));
    // Texts from the history file have not been through discovery's check.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->isString())
            *it = well_formed(it->toString());
    }
    fields.insert(QStringLiteral("event"), QLatin1String(name));
    if (lens_serial_)
        fields.insert(QStringLiteral("serial"), well_formed(*lens_serial_));
    put(terminal_json(QJsonDocument(fields), false) + '\n');
}

void UpdateReport::notice(const QString &text)
{
    if (board_ != nullptr) {
        board_->line(stderr, text.trimmed());
        return;
    }
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void UpdateReport::share_output(LensBoard *board, const QString &tag)
{
    board_ = terminal_ ? board : nullptr;
    tag_ = tag;
}

void UpdateReport::line(const QString &text)
{
    if (board_ != nullptr) {
        board_->settle(this);
        board_->line(stdout, tag_ + text);
        return;
    }
    if (line_open_)
        put("\n");
    line_open_ = false;
    put((tag_ + text).toUtf8() + '\n');
}

// A failure's line, on stderr: after the progress, which stays.
void UpdateReport::tell_failure(const QString &text)
{
    const QString whole = QStringLiteral("brimlock: ") + tag_ + terminal_safe(text);
    if (board_ != nullptr) {
        board_->settle(this);
        board_->line(stderr, whole);
        return;
    }
    if (line_open_)
        put("\n");
    line_open_ = false;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", whole.toUtf8().constData());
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
        event("interrupted", {{QStringLiteral("job"), history::json_text(job.id)},
                              {QStringLiteral("product"), history::json_text(job.lens_product)},
                              {QStringLiteral("serial"), history::json_text(job.lens_serial)},
                              {QStringLiteral("started"), history::json_time(job.has_started, job.started)}});
        return;
    }
    line(local(last_not_finished).arg(terminal_safe(job.lens_product), terminal_safe(job.lens_serial), started));
}

void UpdateReport::job_started(const QString &id, const QDateTime &started)
{
    // JSON names it in the result, and a single update's first event.
    job_ = id;
    if (json_)
        return;
    line(local(terminal_texts::job_started)
             .arg(id, started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
}

void UpdateReport::lens_chosen(const SurveyedLens &lens, bool reinstall)
{
    reinstall_ = reinstall;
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
    line(local(lens_line).arg(
        terminal_safe(lens.lens.product), terminal_safe(lens.lens.serial),
        firmware.isEmpty() ? local(firmware_unknown).arg(state_words(lens, terminal_is_english())) : firmware));
    line(local(package_line).arg(terminal_safe(lens.package->desc), stamp_text(lens.package->stamp).trimmed()));
}

int UpdateReport::other_lens(const IdentifiedLens &there, const QString &chosen)
{
    if (json_)
        event("other_lens", {{QStringLiteral("found_product"), there.product},
                             {QStringLiteral("found_serial"), there.serial},
                             {QStringLiteral("chosen_serial"), chosen}});
    const auto known = [](const QString &text) { return text.isEmpty() ? QStringLiteral("?") : terminal_safe(text); };
    return end(exit_status::NO_LENS, told(terminal_texts::other_lens, known(there.product), known(there.serial),
                                          known(chosen)));
}

void UpdateReport::writing(int blocks)
{
    blocks_ = blocks;
    block_ = 0;
    // -1 equals no percentage, so the show(0) below is not dropped as a repeat. The clock has to
    // be started before it, because the line shows the elapsed time.
    shown_percent_ = -1;
    finishing_ = false;
    clock_.start();
    say(local(terminal_texts::writing));
    show(0);
}

QString UpdateReport::progress_line(int percent) const
{
    // Whole-number division rounds down: 47 percent fills 30 * 47 / 100 = 14 places and leaves 16
    // dots, and the bar is full only at 100.
    const int filled = BAR_WIDTH * percent / 100;
    const QString bar = QString(filled, QChar('#')) + QString(BAR_WIDTH - filled, QChar('.'));
    // The block number is padded to the width of the total, so the rest of the line does not shift
    // as it grows.
    const int digits = QString::number(blocks_).size();
    return QStringLiteral("%1% [%2] %3/%4 %5  %6")
        .arg(percent, 3)
        .arg(bar)
        .arg(block_, digits)
        .arg(blocks_)
        .arg(local(terminal_texts::blocks), minutes_seconds(clock_.elapsed()));
}

// On a terminal too narrow for the bar's clock beside them, the words that
// keep the lens connected go alone rather than cut.
QString UpdateReport::finishing_line() const
{
    const QString words = local(terminal_texts::finishing);
    const QString line = QStringLiteral("100%  %1  %2").arg(minutes_seconds(clock_.elapsed()), words);
    return display_width(tag_ + line) <= output_width() ? line : words;
}

void UpdateReport::redraw(const QString &text)
{
    if (board_ != nullptr) {
        board_->show(this, tag_ + text);
        return;
    }
    put('\r' + cut_to_width(text, output_width()).toUtf8() + ERASE_TO_END);
    line_open_ = true;
}

void UpdateReport::progress(int percent)
{
    // Each call stands for one block, whatever the percentage. The end is found by this count, so
    // it is noticed even when show() skips an unchanged percentage.
    ++block_;
    show(percent);
    if (block_ == blocks_)
        finishing();
}

// Between the last block and the lens's last word (about a second and a
// half) the lens writes what it took: the time when unplugging harms most.
void UpdateReport::finishing()
{
    finishing_ = true;
    if (json_)
        event("finishing", {{QStringLiteral("elapsed_ms"), double(clock_.elapsed())}});
    else if (terminal_)
        redraw(finishing_line());
    else
        line(local(terminal_texts::finishing));
}

void UpdateReport::tick()
{
    // The timer may go on after the last word; by then finishing_ is false, and a late tick cannot
    // draw over the lines that follow.
    if (finishing_ && terminal_)
        redraw(finishing_line());
}

void UpdateReport::show(int percent)
{
    // Several blocks can share one percentage; only the first of them is shown, in JSON too.
    if (percent == shown_percent_)
        return;
    if (json_) {
        event("progress", {{QStringLiteral("percent"), percent},
                           {QStringLiteral("block"), block_},
                           {QStringLiteral("blocks"), blocks_},
                           {QStringLiteral("elapsed_ms"), double(clock_.elapsed())}});
    } else if (terminal_) {
        // Without a terminal, one line per ten percent: 9 to 10 prints, 10 to 14 does not. The
        // test for a negative value lets the first line through, as -1 / 10 is 0 in C++ and would
        // match 0 / 10.
        redraw(progress_line(percent));
    } else if (percent / 10 != shown_percent_ / 10 || shown_percent_ < 0) {
        line(progress_line(percent));
    }
    shown_percent_ = percent;
}

void UpdateReport::last_word(const QString &word)
{
    const bool ok = word == QLatin1String("ok");
    // The finishing words go; the full bar stays, with the time it all took.
    if (finishing_ && terminal_)
        redraw(progress_line(100));
    finishing_ = false;
    if (json_) {
        QJsonObject fields{{QStringLiteral("word"), word},
                           {QStringLiteral("ok"), ok},
                           {QStringLiteral("meaning"), meaning(word)},
                           {QStringLiteral("elapsed_ms"), double(clock_.elapsed())},
                           {QStringLiteral("job"), job_.isEmpty() ? QJsonValue() : QJsonValue(job_)}};
        // A failure's kind and block as the history records them.
        if (!ok) {
            const JobFailure failure = failure_of(word, block_, blocks_);
            fields.insert(QStringLiteral("kind"), failure.kind);
            fields.insert(QStringLiteral("block"), failure.block > 0 ? QJsonValue(failure.block) : QJsonValue());
            fields.insert(QStringLiteral("blocks"), failure.blocks > 0 ? QJsonValue(failure.blocks) : QJsonValue());
        }
        event("result", fields);
        return;
    }
    line(QStringLiteral("%1: %2 (%3)").arg(local(ok ? texts::update_ok : texts::update_failed), word,
                                                    meaning(word, terminal_is_english())));
}

QString UpdateReport::meaning(const QString &word, bool english) const
{
    // The block count goes along because the same word is explained by how far the transfer came;
    // it holds until the next writing().
    return failure_meaning(word, block_, blocks_, english);
}

void UpdateReport::waiting_for_lens(int seconds)
{
    say(local(reading_again).arg(seconds));
}

void UpdateReport::confirmed(const QString &firmware, bool matches)
{
    if (json_) {
        event("confirmation", {{QStringLiteral("back"), true},
                               {QStringLiteral("firmware"), firmware},
                               {QStringLiteral("matches_package"), matches}});
        return;
    }
    line(local(matches ? now_holds : came_back_other).arg(firmware));
}

int UpdateReport::end(int status, const Told &message)
{
    if (json_)
        // The job recorded, or null: a run that wrote nothing recorded none
        // under the id its first events named.
        event(lens_serial_ ? "lens_end" : "end",
              {{QStringLiteral("status"), status}, {QStringLiteral("message"), message.english},
               {QStringLiteral("job"), job_.isEmpty() ? QJsonValue() : QJsonValue(job_)}});
    if (status != 0) {
        tell_failure(message.local);
    } else if (!json_) {
        line(terminal_safe(message.local));
    }
    return status;
}
