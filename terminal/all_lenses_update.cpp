#include "all_lenses_update.h"

#include "all_lenses_texts.h"
#include "exit_status.h"
#include "held_signals.h"
#include "history_print.h"
#include "lens_board.h"
#include "lens_survey.h"
#include "lens_update_steps.h"
#include "teller.h"
#include "terminal_texts.h"
#include "terminal_width.h"
#include "text_table.h"
#include "update_job.h"
#include "update_report.h"
#include "usbhid.h"

#include <QJsonArray>
#include <QEventLoop>
#include <QJsonObject>
#include <QThread>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

namespace {

namespace say = all_lenses_texts;

// Worst first: a write that failed may have left a lens without working
// firmware; a lens that could not be reached or read still wants its
// update; one with newer firmware is only told.
constexpr int WORST_FIRST[] = {exit_status::FAILED, exit_status::NO_LENS, exit_status::LENS_NEWER,
                               exit_status::DONE};

int rank(int status)
{
    for (int i = 0; i < int(std::size(WORST_FIRST)); ++i) {
        if (WORST_FIRST[i] == status)
            return i;
    }
    return 0;
}

int worse(int a, int b)
{
    return rank(a) <= rank(b) ? a : b;
}

// One attached lens's way through the run.
struct Turn {
    SurveyedLens lens;
    bool to_write = false;
    int status = exit_status::DONE;
    QString outcome = QStringLiteral("updated");   // for JSON
    LangText what = say::updated;
    Told detail;                        // what.arg(), when it takes one
    // What it reports at the end of the run; empty when it gives no stamp.
    QString firmware_after;
    bool gone = false;                  // no lens gives its serial at the end
    // Its own lines, told on the teller's thread until the run's last line.
    std::shared_ptr<UpdateReport> report;

    QString text(bool english) const
    {
        const QString t = pick(what, english);
        return detail.english.isEmpty() ? t : t.arg(english ? detail.english : detail.local);
    }
    Told told_text() const { return {text(true), text(terminal_is_english())}; }
    void set(int status_, const QString &outcome_, const LangText &what_, const Told &detail_ = Told())
    {
        status = status_;
        outcome = outcome_;
        what = what_;
        detail = detail_;
    }
};

int lenses_giving(const QList<SurveyedLens> &lenses, const QString &serial)
{
    int n = 0;
    for (const SurveyedLens &lens : lenses)
        n += int(lens.lens.serial == serial);
    return n;
}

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
        const int sharing = lenses_giving(lenses, lens.lens.serial);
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
            serials << terminal_safe(turn.lens.lens.serial);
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
            report.say(pick(say::not_to_write, english).arg(terminal_safe(turn.lens.lens.serial), turn.text(english)));
    }
}

bool asked_yes(const QList<Turn> &turns, bool english)
{
    std::fprintf(stderr, "%s\n%s", pick(say::take_off, english).toUtf8().constData(),
                 pick(say::question, english).arg(serials_to_write(turns)).toUtf8().constData());
    return read_yes();
}

// A signal held since the run's first write keeps every later lens from
// its turn. Such a lens still wants its update: the run has not done what
// it was asked, and a script must not go on as if it had.
bool stopped_by_signal(Turn &turn)
{
    if (HeldSignals::caught() == 0)
        return false;
    turn.set(exit_status::FAILED, QStringLiteral("stopped"), say::stopped);
    return true;
}

// The lens as the look before the writes found it, as it was when the run
// chose it, or why not.
const SurveyedLens *found_unchanged(const QList<SurveyedLens> &now, Turn &turn)
{
    const SurveyedLens *same = nullptr;
    int giving = 0;
    for (const SurveyedLens &lens : now) {
        if (lens.lens.serial == turn.lens.lens.serial) {
            same = &lens;
            ++giving;
        }
    }
    if (giving == 0)
        turn.set(exit_status::NO_LENS, QStringLiteral("unplugged"), say::unplugged);
    else if (giving > 1 || !unchanged(*same, turn.lens))
        turn.set(exit_status::NO_LENS, QStringLiteral("changed"), say::changed);
    else
        return same;
    return nullptr;
}

// How a lens's lines begin when several are written at once.
QString tag_of(const Turn &turn)
{
    const QString serial = turn.lens.lens.serial;
    return QStringLiteral("[%1] ").arg(serial.isEmpty() ? local(say::no_serial) : terminal_safe(serial));
}

// One lens's turn, on a thread of its own: looked for again, then written
// as a single update writes its lens, with an engine, a job and a report
// of its own. What the lens's report says is told on the teller's thread,
// which alone counts its blocks.
void take_turn(LensSurvey &survey, const QList<SurveyedLens> &now, Turn &turn, bool json, Teller &teller,
               LensBoard *board)
{
    turn.report = std::make_shared<UpdateReport>(json, turn.lens.lens.serial);
    UpdateReport &lens_report = *turn.report;
    lens_report.share_output(board, tag_of(turn));
    const SurveyedLens *lens = found_unchanged(now, turn);
    if (lens == nullptr) {
        teller.tell([&lens_report, status = turn.status, message = turn.told_text()] { lens_report.end(status, message); });
        return;
    }
    // The look takes a moment, in which a signal may have come.
    if (stopped_by_signal(turn))
        return;
    const std::unique_ptr<UsbHid> engine(new UsbHid);
    if (!engine || engine->w_hidInit() != 0) {
        turn.set(exit_status::NO_LENS, QStringLiteral("not-opened"), say::not_opened);
        teller.tell([&lens_report, status = turn.status, message = turn.told_text()] { lens_report.end(status, message); });
        return;
    }
    UpdateJob job;
    teller.tell([&lens_report, chosen = *lens] { lens_report.lens_chosen(chosen, chosen.state != LensState::Offered); });
    const Written written = write_lens(survey, *engine, job, *lens, lens_report, teller);
    if (written.status == exit_status::DONE) {
        turn.set(written.status, QStringLiteral("updated"), say::updated);
    } else if (written.other_lens) {
        turn.set(written.status, QStringLiteral("other-lens"), say::other_lens);
    } else if (written.word.isEmpty()) {
        turn.set(written.status, QStringLiteral("not-opened"), say::not_opened);
    } else if (written.word == QLatin1String("ok")) {
        turn.set(written.status, QStringLiteral("not-confirmed"), say::not_confirmed);
    } else {
        turn.set(written.status, QStringLiteral("failed"), say::failed);
        teller.tell([&turn, &lens_report, word = written.word] {
            turn.detail = {lens_report.meaning(word, true), lens_report.meaning(word, terminal_is_english())};
        });
    }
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
        const SurveyedLens *same = nullptr;
        int giving = 0;
        for (const SurveyedLens &lens : now) {
            if (lens.lens.serial == turn.lens.lens.serial) {
                same = &lens;
                ++giving;
            }
        }
        turn.gone = giving == 0;
        turn.firmware_after = giving == 1 ? firmware_text(same->lens) : QString();
    }
}

QString firmware_change(const Turn &turn, bool english)
{
    const QString before = firmware_text(turn.lens.lens);
    const QString after = turn.gone ? pick(say::firmware_unknown, english) : turn.firmware_after;
    return QStringLiteral("%1 → %2").arg(before.isEmpty() ? QStringLiteral("?") : before,
                                         after.isEmpty() ? QStringLiteral("?") : after);
}

void tell_summary(UpdateReport &report, const QList<Turn> &turns, bool english)
{
    if (report.json()) {
        QJsonArray lenses;
        for (const Turn &turn : turns) {
            const QString before = firmware_text(turn.lens.lens);
            const QString after = turn.firmware_after;
            lenses.append(QJsonObject{
                {QStringLiteral("serial"), turn.lens.lens.serial},
                {QStringLiteral("product"), turn.lens.lens.product},
                {QStringLiteral("firmware_before"), before.isEmpty() ? QJsonValue() : QJsonValue(before)},
                {QStringLiteral("firmware_after"), after.isEmpty() ? QJsonValue() : QJsonValue(after)},
                {QStringLiteral("outcome"), turn.outcome},
                {QStringLiteral("status"), turn.status},
                {QStringLiteral("message"), turn.text(true)}});
        }
        report.event("summary", {{QStringLiteral("lenses"), lenses}});
        return;
    }
    // The product is left to the plan's lines and the JSON: the outcome
    // needs the room in 80 columns.
    const QList<TableColumn> columns{{pick(say::serial_column, english)},
                                     {pick(say::firmware_column, english)},
                                     {pick(say::outcome_column, english), 0, true}};
    QList<QStringList> rows;
    for (const Turn &turn : turns)
        rows.append({terminal_safe(turn.lens.lens.serial), firmware_change(turn, english), turn.text(english)});
    report.say(QString());
    report.say(pick(say::summary, english));
    report.say(text_table(columns, rows, output_width()).chopped(1));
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
    Teller teller(held);
    LensBoard board;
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
