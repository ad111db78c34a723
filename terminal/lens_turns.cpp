#include "lens_turns.h"

#include "held_signals.h"
#include "history_print.h"
#include "lens_board.h"
#include "lens_update_steps.h"
#include "teller.h"
#include "terminal_width.h"
#include "text_table.h"
#include "update_job.h"
#include "usbhid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <iterator>

namespace say = all_lenses_texts;

namespace {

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

} // namespace

int worse(int a, int b)
{
    return rank(a) <= rank(b) ? a : b;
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
    int giving = 0;
    const SurveyedLens *same = giving_serial(now, turn.lens.lens.serial, &giving);
    if (giving == 0)
        turn.set(exit_status::NO_LENS, QStringLiteral("unplugged"), say::unplugged);
    else if (same == nullptr || !unchanged(*same, turn.lens))
        turn.set(exit_status::NO_LENS, QStringLiteral("changed"), say::changed);
    else
        return same;
    return nullptr;
}

QString serial_shown(const QString &serial, bool english)
{
    return serial.isEmpty() ? pick(say::no_serial, english) : terminal_safe(serial);
}

QString tag_of(const Turn &turn)
{
    return QStringLiteral("[%1] ").arg(serial_shown(turn.lens.lens.serial, terminal_is_english()));
}

void take_turn(LensSurvey &survey, const QList<SurveyedLens> &now, Turn &turn, bool json, Teller &teller,
               LensBoard *board, bool retry_by_replugging)
{
    turn.report = std::make_shared<UpdateReport>(json, turn.lens.lens.serial);
    UpdateReport &lens_report = *turn.report;
    lens_report.share_output(board, tag_of(turn));
    if (retry_by_replugging)
        lens_report.retry_by_replugging();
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

namespace {

QString firmware_change(const Turn &turn, bool english)
{
    const QString before = firmware_text(turn.lens.lens);
    const QString after = turn.gone ? pick(say::firmware_unknown, english) : turn.firmware_after;
    return QStringLiteral("%1 → %2").arg(before.isEmpty() ? QStringLiteral("?") : before,
                                         after.isEmpty() ? QStringLiteral("?") : after);
}

} // namespace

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
        rows.append({serial_shown(turn.lens.lens.serial, english), firmware_change(turn, english), turn.text(english)});
    report.say(QString());
    report.say(pick(say::summary, english));
    report.say(text_table(columns, rows, output_width()).chopped(1));
}

