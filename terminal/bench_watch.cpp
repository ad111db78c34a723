#include "bench_watch.h"

#include "all_lenses_texts.h"
#include "exit_status.h"
#include "held_signals.h"
#include "history_print.h"
#include "lens_board.h"
#include "lens_survey.h"
#include "lens_turns.h"
#include "lens_update_steps.h"
#include "other_copy.h"
#include "polling.h"
#include "single_copy.h"
#include "stamp_text.h"
#include "teller.h"
#include "terminal_texts.h"
#include "update_job.h"
#include "update_report.h"
#include "watch_texts.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <list>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

namespace say = watch_texts;
namespace all = all_lenses_texts;

// Between two looks at what the system lists, as often as the window
// looks for its lens: a lens unplugged and plugged in again gets the
// same path back, and only a pass between sees it gone. A lens newly
// listed is opened from the pass after on (its node's permissions come a
// moment after the node), and one that cannot be opened or read yet is
// tried at that many passes before it is told.
constexpr int PASS_MS = MONITOR_INTERVAL_MS;
constexpr int TRIES = 5;

bool same_record(const IdentifiedLens &a, const IdentifiedLens &b)
{
    return a.path == b.path && a.serial == b.serial && a.product == b.product;
}

// A lens the system lists, dealt with once while it stays plugged in.
struct Plugged {
    IdentifiedLens record;
    bool settled = false;   // listed at an earlier pass
    bool dealt = false;     // judged, or written
    bool writing = false;
    int tries = 0;
};

// A lens written and confirmed in this watch, with the firmware it took.
struct Confirmed {
    QString product;
    QString serial;
    uint64_t stamp = 0;
};

QString packages_text(const LensSurvey &survey)
{
    QStringList packages;
    for (const fm_typedef *package : survey.packages())
        packages << terminal_safe(package->desc);
    return packages.join(QStringLiteral("; "));
}

class Watch
{
public:
    Watch(LensSurvey &survey, Teller &teller, UpdateReport &report, LensBoard &board, bool reinstall)
        : survey_(survey), teller_(teller), report_(report), board_(board), reinstall_(reinstall)
    {
    }

    // Until a signal has come and every write under way has been told.
    void run()
    {
        QObject::connect(&teller_.held(), &HeldSignals::arrived, &loop_, [this] { stop(); });
        QObject::connect(&timer_, &QTimer::timeout, &loop_, [this] { pass(); });
        if (HeldSignals::caught() != 0)
            return;
        pass();
        timer_.start(PASS_MS);
        loop_.exec();
        for (QThread *thread : threads_) {
            thread->wait();
            delete thread;
        }
    }

    QList<Turn> turns() const { return QList<Turn>(turns_.cbegin(), turns_.cend()); }

private:
    void stop()
    {
        stopping_ = true;
        timer_.stop();
        if (writing_ == 0)
            loop_.quit();
    }

    void pass()
    {
        const QList<IdentifiedLens> records = survey_.listed();
        for (qsizetype i = plugged_.size() - 1; i >= 0; --i) {
            const bool listed = std::any_of(records.cbegin(), records.cend(), [&](const IdentifiedLens &r) {
                return same_record(r, plugged_[i].record);
            });
            if (!listed && !plugged_[i].writing)
                plugged_.removeAt(i);
        }
        for (const IdentifiedLens &record : records) {
            const bool known = std::any_of(plugged_.cbegin(), plugged_.cend(),
                                           [&](const Plugged &p) { return same_record(p.record, record); });
            if (!known)
                plugged_.append({record, first_pass_, false, false, 0});
        }
        first_pass_ = false;
        for (Plugged &plugged : plugged_) {
            if (stopping_)
                return;
            if (plugged.dealt || plugged.writing)
                continue;
            if (!plugged.settled)
                plugged.settled = true;
            else
                deal_with(plugged, records);
        }
    }

    void deal_with(Plugged &plugged, const QList<IdentifiedLens> &records)
    {
        const QString serial = plugged.record.serial;
        const QList<SurveyedLens> found = survey_.look_for(serial);
        const SurveyedLens *lens = nullptr;
        for (const SurveyedLens &one : found) {
            if (one.lens.path == plugged.record.path)
                lens = &one;
        }
        // Gone, or another lens at its path since the list: the next pass.
        if (lens == nullptr || !same_record(lens->lens, plugged.record))
            return;
        const bool not_ready = lens->state == LensState::CannotOpen || lens->state == LensState::Unreadable;
        if (not_ready && ++plugged.tries < TRIES)
            return;
        plugged.dealt = true;
        Turn turn;
        turn.lens = *lens;
        turn.firmware_after = firmware_text(lens->lens);
        const int sharing = int(std::count_if(records.cbegin(), records.cend(),
                                              [&](const IdentifiedLens &r) { return r.serial == serial; }));
        int status = exit_status::DONE;
        Told why;
        if (sharing > 1) {
            const QString n = QString::number(sharing);
            turn.set(exit_status::NO_LENS, QStringLiteral("same-serial"), all::same_serial, {n, n});
        } else if (was_confirmed(*lens)) {
            // Told, but the summary has the lens once.
            turn.set(exit_status::DONE, QStringLiteral("already-updated"), say::already_updated);
            tell_not_written(turn);
            return;
        } else if (!wanted(*lens, reinstall_, &status, &why)) {
            turn.set(status, state_key(lens->state), all::skipped,
                     {state_words(*lens, true), state_words(*lens, terminal_is_english())});
        } else {
            turn.to_write = true;
            plugged.writing = true;
            write(turns_.emplace_back(turn), found);
            return;
        }
        tell_not_written(turns_.emplace_back(turn));
    }

    // The same lens back with the firmware it took in this watch.
    bool was_confirmed(const SurveyedLens &lens) const
    {
        return std::any_of(confirmed_.cbegin(), confirmed_.cend(), [&](const Confirmed &c) {
            return c.product == lens.lens.product && c.serial == lens.lens.serial && c.stamp == lens.lens.stamp;
        });
    }

    void tell_not_written(const Turn &turn)
    {
        const SurveyedLens lens = turn.lens;
        const QString firmware = firmware_text(lens.lens);
        const Told text = turn.told_text();
        const QString tag = tag_of(turn);
        const QString outcome = turn.outcome;
        teller_.tell([this, lens, firmware, text, tag, outcome] {
            const QJsonValue known = firmware.isEmpty() ? QJsonValue() : QJsonValue(firmware);
            if (report_.json())
                report_.event("not_written", {{QStringLiteral("serial"), lens.lens.serial},
                                              {QStringLiteral("product"), lens.lens.product},
                                              {QStringLiteral("firmware"), known},
                                              {QStringLiteral("outcome"), outcome},
                                              {QStringLiteral("message"), text.english}});
            report_.say(tag + local(say::seen).arg(terminal_safe(lens.lens.product),
                                                   firmware.isEmpty() ? QStringLiteral("?") : firmware, text.local));
        });
    }

    // On a thread of its own, as --all writes each lens; told here once
    // it has ended.
    void write(Turn &turn, const QList<SurveyedLens> &found)
    {
        ++writing_;
        QThread *thread = QThread::create([this, &turn, found] {
            take_turn(survey_, found, turn, report_.json(), teller_, &board_, true);
            // What the lens holds now, for the summary.
            if (turn.status == exit_status::DONE) {
                turn.firmware_after = stamp_text(turn.lens.package->stamp).trimmed();
                return;
            }
            const QList<SurveyedLens> now = survey_.look_for(turn.lens.lens.serial);
            turn.gone = now.size() != 1;
            turn.firmware_after = now.size() == 1 ? firmware_text(now.first().lens) : QString();
        });
        HeldSignals::keep_off(*thread);
        QObject::connect(thread, &QThread::finished, &loop_, [this, &turn] { written(turn); });
        threads_.push_back(thread);
        thread->start();
    }

    void written(const Turn &turn)
    {
        --writing_;
        for (Plugged &plugged : plugged_) {
            if (same_record(plugged.record, turn.lens.lens)) {
                plugged.writing = false;
                plugged.dealt = true;
            }
        }
        if (turn.status == exit_status::DONE) {
            confirmed_.append({turn.lens.lens.product, turn.lens.lens.serial, turn.lens.package->stamp});
            teller_.tell([report = turn.report] {
                if (report->json())
                    report->event("may_unplug", {});
                report->say(local(say::may_unplug));
            });
        }
        if (stopping_ && writing_ == 0)
            loop_.quit();
    }

    LensSurvey &survey_;
    Teller &teller_;
    UpdateReport &report_;
    LensBoard &board_;   // used on the teller's thread
    const bool reinstall_;
    QEventLoop loop_;
    QTimer timer_;
    QList<Plugged> plugged_;
    QList<Confirmed> confirmed_;
    std::list<Turn> turns_;   // every lens dealt with; the writes hold on to theirs
    std::vector<QThread *> threads_;
    int writing_ = 0;
    bool first_pass_ = true;
    bool stopping_ = false;
};

bool asked_yes(bool english)
{
    std::fprintf(stderr, "%s\n%s", pick(say::take_off, english).toUtf8().constData(),
                 pick(say::question, english).toUtf8().constData());
    return read_yes();
}

} // namespace

int watch_lenses(const WatchOptions &options)
{
    const bool english = terminal_is_english();
    UpdateReport report(options.json);
    // One copy at a time, for the whole watch.
    SingleCopyLock lock;
    if (!lock.acquire(CopyRole::Update))
        return report.end(exit_status::OTHER_COPY, other_copy_told(lock.holder()));
    {
        UpdateJob job;
        tell_interrupted(job, report);
    }
    if (!options.yes && !isatty(STDIN_FILENO))
        return report.end(exit_status::USAGE, told(terminal_texts::no_terminal));
    LensSurvey survey;
    if (!survey.failure().english.isEmpty())
        return report.end(exit_status::NO_LENS, survey.failure());
    const LangText &rule = options.reinstall ? say::rule_reinstall : say::rule;
    report.say(pick(rule, english).arg(packages_text(survey)));
    if (!options.yes && !asked_yes(english))
        return nothing_written(report);
    // From the answer to the last line: a signal ends the watch, once the
    // lenses being written have been told; none is begun after it.
    HeldSignals held;
    held.hold();
    // The watch's own lines go above the lenses' progress lines too.
    LensBoard board;
    report.share_output(&board, QString());
    Teller teller(held);
    QJsonArray packages;
    for (const fm_typedef *package : survey.packages())
        packages.append(QJsonObject{{QStringLiteral("product"), package->product_name},
                                    {QStringLiteral("description"), package->desc},
                                    {QStringLiteral("firmware"), stamp_text(package->stamp).trimmed()}});
    teller.tell([&report, packages, reinstall = options.reinstall] {
        if (report.json())
            report.event("watch", {{QStringLiteral("packages"), packages}, {QStringLiteral("reinstall"), reinstall}});
        report.say(local(say::waiting));
    });
    Watch watch(survey, teller, report, board, options.reinstall);
    watch.run();
    const QList<Turn> turns = watch.turns();
    int status = exit_status::DONE;
    int updated = 0;
    QSet<QString> made_good;   // serials updated by a later turn
    for (auto turn = turns.crbegin(); turn != turns.crend(); ++turn) {
        // 1 for a write that failed or was not confirmed, unless the same
        // lens, plugged in again, was updated later; a lens stopped before
        // its write, or found to be another at the open, was not written.
        const QString serial = turn->lens.lens.serial;
        if (!turn->to_write)
            continue;
        if (turn->status == exit_status::DONE && !serial.isEmpty())
            made_good.insert(serial);
        if (turn->status == exit_status::FAILED && turn->outcome != QLatin1String("stopped")
            && !made_good.contains(serial))
            status = exit_status::FAILED;
        updated += int(turn->status == exit_status::DONE);
    }
    const Told last = told(all::updated_count, QString::number(updated), QString::number(turns.size()));
    teller.tell([&report, turns, english, status, last] {
        if (turns.isEmpty())
            report.say(QString() + QChar('\n') + local(say::none_plugged));
        else
            tell_summary(report, turns, english);
        report.end(status, last);
    });
    teller.finish();
    return status;
}
