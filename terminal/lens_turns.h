// One lens's way through a run that writes several lenses at once
// (--update --all, --watch): what becomes of it, its lines, its turn on a
// thread of its own, and the run's summary.
#pragma once

#include "all_lenses_texts.h"
#include "exit_status.h"
#include "lens_survey.h"
#include "terminal_texts.h"
#include "update_report.h"

#include <QList>
#include <QString>
#include <memory>

class LensBoard;
class Teller;

// The worse of two outcomes' statuses: a failed write (1), then a lens that
// could not be reached or read (3), then one with newer firmware (4), then 0.
int worse(int a, int b);

// One attached lens's way through the run.
struct Turn {
    SurveyedLens lens;
    bool to_write = false;
    int status = exit_status::DONE;
    QString outcome = QStringLiteral("updated");   // for JSON
    LangText what = all_lenses_texts::updated;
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

// Whether a signal has come, which keeps the lens from being begun; it is
// then "stopped".
bool stopped_by_signal(Turn &turn);

// The lens in `now` as it was when the run chose it, or null and why not.
const SurveyedLens *found_unchanged(const QList<SurveyedLens> &now, Turn &turn);

// How a lens's lines begin when several are written at once.
QString tag_of(const Turn &turn);
// A lens's serial as the run's lines and summary show it; "no serial" for
// a lens that gives none.
QString serial_shown(const QString &serial, bool english);

// One lens's turn, on a thread of its own: found in `now`, then written
// as a single update writes its lens, with an engine, a job and a report
// of its own (made here, sharing the board). What the lens's report says
// is told on the teller's thread, which alone counts its blocks.
void take_turn(LensSurvey &survey, const QList<SurveyedLens> &now, Turn &turn, bool json, Teller &teller,
               LensBoard *board, bool retry_by_replugging = false);

// The summary, a table or a JSON event, told on the teller's thread.
void tell_summary(UpdateReport &report, const QList<Turn> &turns, bool english);
