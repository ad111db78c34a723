#include "all_lenses_update.h"

#include "all_lenses_texts.h"
#include "exit_status.h"
#include "held_signals.h"
#include "history_print.h"
#include "lens_board.h"
#include "lens_survey.h"
#include "lens_turns.h"
#include "lens_update_steps.h"
#include "teller.h"
#include "terminal_texts.h"
#include "update_report.h"

#include <QEventLoop>
#include <QThread>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace {

namespace say = all_lenses_texts;

// Which lenses are written, and why each other one is not. Two lenses that
// give one serial number cannot be told apart when they come back.
QList<Turn> plan(const QList<SurveyedLens> &lenses, bool reinstall)
{
    QList<Turn> turns;
    for (const SurveyedLens &lens : lenses) {
        Turn turn;
        turn.lens = lens;
        int status = exit_status::DONE;
        Told why;
        int sharing = 0;
        giving_serial(lenses, lens.lens.serial, &sharing);
        const QString sharing_text = QString::number(sharing);
        if (sharing > 1)
            turn.set(exit_status::NO_LENS, QStringLiteral("same-serial"), say::same_serial, {sharing_text, sharing_text});
        else if (wanted(lens, reinstall, &status, &why))
            turn.to_write = true;
        else
            turn.set(status, state_key(lens.state), say::skipped,
                     {state_words(lens, true), state_words(lens, terminal_is_english())});
        turns.append(turn);
    }
    return turns;
}

QString serials_to_write(const QList<Turn> &turns)
{
    QStringList serials;
    for (const Turn &turn : turns) {
        if (turn.to_write)
            serials << serial_shown(turn.lens.lens.serial, terminal_is_english());
    }
    return serials.join(QStringLiteral(", "));
}

void tell_plan(UpdateReport &report, const QList<Turn> &turns, bool english)
{
    const QString serials = serials_to_write(turns);
    if (!serials.isEmpty())
        report.say(pick(say::to_write, english).arg(serials));
    for (const Turn &turn : turns) {
        if (!turn.to_write)
            report.say(turn.lens.lens.serial.isEmpty()
                           ? pick(terminal_texts::check_lens_no_serial, english)
                                 .arg(terminal_safe(turn.lens.lens.product), turn.text(english))
                           : pick(say::not_to_write, english).arg(terminal_safe(turn.lens.lens.serial), turn.text(english)));
    }
}

bool asked_yes(const QList<Turn> &turns, bool english)
{
    std::fprintf(stderr, "%s\n%s", pick(say::take_off, english).toUtf8().constData(),
                 pick(say::question, english).arg(serials_to_write(turns)).toUtf8().constData());
    return read_yes();
}

// Every lens to be written at once, each on a thread of its own, as each
// has its own link and pacing; returns once every one has been told. One
// that fails or goes does not hold up the others.
void take_turns(LensSurvey &survey, QList<Turn> &turns, bool json, Teller &teller, LensBoard *board)
{
    // One look for them all, after the question: a lens unplugged or
    // changed since the plan is not written.
    const QList<SurveyedLens> now = survey.look();
    QEventLoop until_done;
    std::vector<QThread *> threads;
    int running = 0;
    for (Turn &turn : turns) {
        if (!turn.to_write || stopped_by_signal(turn))
            continue;
        QThread *thread = QThread::create([&survey, &now, &turn, json, &teller, board] {
            take_turn(survey, now, turn, json, teller, board);
        });
        HeldSignals::keep_off(*thread);
        QObject::connect(thread, &QThread::finished, &until_done, [&until_done, &running] {
            if (--running == 0)
                until_done.quit();
        });
        ++running;
        threads.push_back(thread);
        thread->start();
    }
    // The held signals are told through this thread's events meanwhile.
    if (running > 0)
        until_done.exec();
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
}

// What each lens reports once every turn is over: the summary's "after" is
// the lens as it is now, also one that was not written, was unplugged or
// was given other firmware meanwhile. Two lenses that give one serial
// number cannot be told apart.
void look_again(LensSurvey &survey, QList<Turn> &turns)
{
    const QList<SurveyedLens> now = survey.look();
    for (Turn &turn : turns) {
        int giving = 0;
        const SurveyedLens *same = giving_serial(now, turn.lens.lens.serial, &giving);
        turn.gone = giving == 0;
        turn.firmware_after = same != nullptr ? firmware_text(same->lens) : QString();
    }
}

} // namespace

int update_all_lenses(LensSurvey &survey, UpdateReport &report, bool reinstall, bool yes)
{
    const bool english = terminal_is_english();
    const QList<SurveyedLens> lenses = survey.look();
    if (lenses.isEmpty()) {
        int status = exit_status::NO_LENS;
        Told why;
        choose(lenses, QString(), &status, &why);
        return report.end(status, why);
    }
    QList<Turn> turns = plan(lenses, reinstall);
    tell_plan(report, turns, english);
    const int to_write = int(std::count_if(turns.cbegin(), turns.cend(), [](const Turn &t) { return t.to_write; }));
    if (to_write > 0 && !yes && !asked_yes(turns, english))
        return nothing_written(report);
    // From the first write to the last line: a signal during the writes
    // ends the run once every lens being written has been told, and no
    // other lens is begun. Every line from here goes through the teller,
    // so that output that stalls holds up no lens, and a signal ends the
    // run after the same grace as a single update.
    HeldSignals held;
    if (to_write > 0)
        held.hold();
    LensBoard board;
    report.share_output(&board, QString());
    Teller teller(held);
    if (to_write > 0)
        teller.tell([&report] { report.say(QString()); });
    take_turns(survey, turns, report.json(), teller, &board);
    look_again(survey, turns);
    int status = exit_status::DONE;
    int updated = 0;
    for (const Turn &turn : turns) {
        status = worse(status, turn.status);
        updated += int(turn.to_write && turn.status == exit_status::DONE);
    }
    const Told last = told(say::updated_count, QString::number(updated), QString::number(turns.size()));
    teller.tell([&report, &turns, english, status, last] {
        tell_summary(report, turns, english);
        report.end(status, last);
    });
    teller.finish();
    return status;
}
