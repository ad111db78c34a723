#include "terminal_update.h"

#include "all_lenses_update.h"
#include "exit_status.h"
#include "failure_explanation.h"
#include "held_signals.h"
#include "history_print.h"
#include "lens_survey.h"
#include "lens_update_steps.h"
#include "other_copy.h"
#include "polling.h"
#include "shell_word.h"
#include "stamp_text.h"
#include "teller.h"
#include "terminal_texts.h"
#include "update_job.h"
#include "update_report.h"
#include "usbhid.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int CONFIRM_WAIT_S = 30;
constexpr int STOPPED_CONFIRM_WAIT_S = 5;
// As the window: between the last query and the open for the update.
constexpr int OPEN_PAUSE_MS = 30;
// The clock on the terminal's line while the lens finishes: it shows tenths.
constexpr int CLOCK_TICK_MS = 100;

using namespace terminal_texts;

QString serials_of(const QList<SurveyedLens> &lenses)
{
    QStringList serials;
    for (const SurveyedLens &lens : lenses)
        serials << lens.lens.serial;
    return serials.join(QStringLiteral(", "));
}

} // namespace

const SurveyedLens *choose(const QList<SurveyedLens> &lenses, const QString &serial, int *status, Told *why)
{
    if (lenses.isEmpty()) {
        *status = exit_status::NO_LENS;
        *why = told(no_lens);
        return nullptr;
    }
    if (serial.isEmpty()) {
        if (lenses.size() == 1)
            return &lenses.first();
        *status = exit_status::SEVERAL_LENSES;
        *why = told(choose_serial, QString::number(lenses.size()), serials_of(lenses));
        return nullptr;
    }
    const SurveyedLens *found = nullptr;
    int matches = 0;
    for (const SurveyedLens &lens : lenses) {
        if (lens.lens.serial == serial) {
            found = &lens;
            ++matches;
        }
    }
    if (matches == 1)
        return found;
    // Two lenses that give the same serial number cannot be told apart.
    *status = matches == 0 ? exit_status::NO_LENS : exit_status::SEVERAL_LENSES;
    *why = matches == 0 ? told(no_such_serial, serial, serials_of(lenses))
                        : told(serial_twice, QString::number(matches), serial);
    return nullptr;
}

const SurveyedLens *giving_serial(const QList<SurveyedLens> &lenses, const QString &serial, int *count)
{
    const SurveyedLens *found = nullptr;
    *count = 0;
    for (const SurveyedLens &lens : lenses) {
        if (lens.lens.serial == serial) {
            found = &lens;
            ++*count;
        }
    }
    return *count == 1 ? found : nullptr;
}

bool wanted(const SurveyedLens &lens, bool reinstall, int *status, Told *why)
{
    const QString product = lens.lens.product;
    switch (lens.state) {
    case LensState::Offered:
        return true;
    case LensState::UpToDate:
        if (reinstall)
            return true;
        *status = exit_status::DONE;
        *why = told(nothing_to_do, firmware_text(lens.lens));
        return false;
    case LensState::Unreadable:
        if (reinstall)
            return true;
        *status = exit_status::NO_LENS;
        *why = {pick(firmware_unreadable, true).arg(state_words(lens, true)),
                local(firmware_unreadable).arg(state_words(lens, terminal_is_english()))};
        return false;
    case LensState::Newer:
        *status = exit_status::LENS_NEWER;
        *why = told(lens_newer, firmware_text(lens.lens), stamp_text(lens.package->stamp).trimmed());
        return false;
    case LensState::NoPackage:
        *status = exit_status::NO_LENS;
        *why = told(no_package_for, product);
        return false;
    case LensState::CannotOpen:
        *status = exit_status::NO_LENS;
        *why = {pick(lens_is, true).arg(state_words(lens, true)),
                local(lens_is).arg(state_words(lens, terminal_is_english()))};
        return false;
    }
    return false;
}

// Only yes goes on (or 是, where the question is asked in Chinese).
bool read_yes()
{
    std::fflush(stderr);
    char *line = nullptr;
    size_t capacity = 0;
    const ssize_t n = getline(&line, &capacity, stdin);
    const QByteArray answer = n > 0 ? QByteArray(line, n).trimmed().toLower() : QByteArray();
    std::free(line);
    // At the end of input the next words would follow the question.
    if (n <= 0)
        std::fputc('\n', stderr);
    return answer == answer_yes || (!terminal_is_english() && answer == answer_yes_zh);
}

bool unchanged(const SurveyedLens &now, const SurveyedLens &asked)
{
    return now.lens.path == asked.lens.path && now.lens.serial == asked.lens.serial
           && now.lens.product == asked.lens.product && now.state == asked.state && now.lens.stamp == asked.lens.stamp;
}

int nothing_written(UpdateReport &report)
{
    return report.end(exit_status::DECLINED, told(declined));
}

namespace {

// The window's question, in words.
bool asked_yes(const SurveyedLens &lens)
{
    const QString question = local(take_off) + QLatin1Char('\n')
                             + local(update_now).arg(terminal_safe(lens.lens.product), terminal_safe(lens.lens.serial));
    std::fputs(question.toUtf8().constData(), stderr);
    return read_yes();
}

// The same lens, still the one chosen and unchanged, after the question
// was open: another lens plugged in meanwhile may make the choice unclear.
bool still_there(LensSurvey &survey, const SurveyedLens &asked, const QString &serial)
{
    const QList<SurveyedLens> lenses = survey.look();
    int status = 0;
    Told why;
    const SurveyedLens *lens = choose(lenses, serial, &status, &why);
    return lens != nullptr && unchanged(*lens, asked);
}

// Each notice once, however many signals come; through the lens's report,
// which keeps it above the progress lines of lenses written at once.
void tell_notice(const LangText &notice, UpdateReport &report)
{
    static const LangText *given = nullptr;
    if (&notice == given)
        return;
    given = &notice;
    report.notice(local(notice));
}

// The options of the command that writes the same lens again. A lens among
// several is named, as --update alone would refuse to choose, its serial
// number quoted for the shell (the lens chose it); one that gives no
// serial number cannot be, and --all takes it again. A lens
// written as a reinstall (the same firmware, or none readable) still wants
// --reinstall.
QString retry_options(const UpdateReport &report, const QString &serial)
{
    QString options;
    if (report.advice_names_lens())
        options += serial.isEmpty() ? QStringLiteral(" --all") : QStringLiteral(" --serial ") + shell_word(serial);
    if (report.reinstall())
        options += QStringLiteral(" --reinstall");
    return options;
}

// The command that writes the same lens again, and that lens alone.
QString retry_command(const UpdateReport &report, const QString &serial, bool english)
{
    if (report.advice_names_lens() && serial.isEmpty() && report.reinstall())
        return pick(run_update_alone, english).arg(QStringLiteral(" --reinstall"));
    return pick(run_update, english).arg(retry_options(report, serial));
}

// A failed job's last line: what its word means, told by where it came, and
// what to do next. Read on the teller's thread, which counts the blocks.
Told failure_told(const UpdateReport &report, const QString &word, const QString &serial)
{
    const auto in = [&](bool english) {
        const QString next = report.retries_by_replugging()
                                 ? pick(replug_to_retry, english)
                                 : failure_next_step(word, retry_command(report, serial, english), english);
        return pick(update_failed_advice, english).arg(report.meaning(word, english), next);
    };
    return {in(true), in(terminal_is_english())};
}

// What the report says once the main thread no longer writes itself: the
// same, told in turn on the teller's thread. Returns status.
int told_end(Teller &teller, UpdateReport &report, int status, const Told &message)
{
    teller.tell([&report, status, message] { report.end(status, message); });
    return status;
}

// Runs the transfer on a thread of its own, as the window does, tells its
// progress and ends the job as its last word comes, before the teller has
// caught up. Returns the last word.
QString transfer(UsbHid &engine, UpdateJob &job, Teller &teller, UpdateReport &report)
{
    QString last;
    QObject here;
    QObject::connect(&engine, &UsbHid::hidLoadEndSignal, &here, [&](const QString &word) {
        if (word != QLatin1String("loading") && word != QLatin1String("start"))
            last = word;
    });
    const int blocks = engine.fm_block_num;
    teller.tell([&report, blocks] { report.writing(blocks); });
    // This lens's progress only: the teller may go on to another lens.
    const QMetaObject::Connection progress = QObject::connect(
        &engine, &UsbHid::hidLoadEndSignal, teller.context(), [&report, &teller](const QString &word, int percent) {
                         if (word != QLatin1String("loading"))
                             return;
                         report.progress(percent);
                         if (report.is_finishing())
                             teller.every(&report, CLOCK_TICK_MS, [&report] { report.tick(); });
                     });
    const QMetaObject::Connection notice_while_writing = QObject::connect(
        &job.held_signals, &HeldSignals::arrived, teller.context(), [&report] { tell_notice(writing_notice, report); });
    QEventLoop until_done;
    QThread *worker = QThread::create([&engine] { engine.hidLoadSlot(QStringLiteral("start")); });
    HeldSignals::keep_off(*worker);
    // Queued after the job's last word, which was sent before it.
    QObject::connect(worker, &QThread::finished, &until_done, &QEventLoop::quit);
    worker->start();
    until_done.exec();
    worker->wait();
    delete worker;
    QCoreApplication::sendPostedEvents(&here);
    job.end(last);
    QObject::disconnect(notice_while_writing);
    QObject::disconnect(progress);
    teller.tell([&report, &teller, last] {
        teller.stop_clock(&report);
        report.last_word(last);
    });
    return last;
}

// The lenses of one pass that give the written lens's serial number and
// product; no other lens is opened for it.
QList<SurveyedLens> found_again(LensSurvey &survey, const SurveyedLens &written)
{
    QList<SurveyedLens> found;
    for (const SurveyedLens &lens : survey.look_for(written.lens.serial)) {
        if (lens.lens.serial == written.lens.serial && lens.lens.product == written.lens.product)
            found.append(lens);
    }
    return found;
}

int confirmed_as(UpdateJob &job, const IdentifiedLens &lens, uint64_t package_stamp, Teller &teller,
                 UpdateReport &report)
{
    job.lens_identified(lens.serial, lens.stamp, package_stamp);
    const QString firmware = firmware_text(lens);
    const bool matches = lens.stamp == package_stamp;
    teller.tell([&report, firmware, matches] { report.confirmed(firmware, matches); });
    if (matches)
        return told_end(teller, report, exit_status::DONE, told(lens_updated));
    return told_end(teller, report, exit_status::FAILED,
                    told(other_firmware, firmware, stamp_text(package_stamp).trimmed()));
}

// After "ok", the lens is read again once it is back: the same serial
// number and product, with a stamp it gave. A signal, before or during the
// wait, cuts it short.
int confirm(LensSurvey &survey, uint64_t package_stamp, UpdateJob &job, const SurveyedLens &written, Teller &teller,
            UpdateReport &report)
{
    int wait_s = HeldSignals::caught() != 0 ? STOPPED_CONFIRM_WAIT_S : CONFIRM_WAIT_S;
    teller.tell([&report, wait_s] { report.waiting_for_lens(wait_s); });
    QThread::msleep(RESULT_PAUSE_MS);
    QDeadlineTimer deadline(wait_s * 1000);
    while (!deadline.hasExpired()) {
        // The desktop portal's answer to the logout lock is let go here.
        QCoreApplication::processEvents();
        const QList<SurveyedLens> found = found_again(survey, written);
        // Another lens giving the same serial number may answer in its place.
        if (found.size() > 1)
            return told_end(teller, report, exit_status::FAILED,
                            told(same_serial_again, QString::number(found.size()), written.lens.serial));
        if (found.size() == 1 && found.first().lens.readable())
            return confirmed_as(job, found.first().lens, package_stamp, teller, report);
        if (HeldSignals::caught() != 0 && wait_s != STOPPED_CONFIRM_WAIT_S) {
            wait_s = STOPPED_CONFIRM_WAIT_S;
            deadline = QDeadlineTimer(qMin<qint64>(deadline.remainingTime(), wait_s * 1000));
        }
        QThread::msleep(MONITOR_INTERVAL_MS);
    }
    return told_end(teller, report, exit_status::FAILED, told(not_back, wait_s));
}

} // namespace

void tell_interrupted(UpdateJob &job, UpdateReport &report)
{
    bool recorded = true;
    const QList<HistoryJob> cut_off = job.history.end_interrupted(&recorded);
    for (const HistoryJob &one : cut_off)
        report.interrupted(one);
    if (!cut_off.isEmpty() && !recorded)
        std::fputs(local(interrupted_not_recorded).toUtf8().constData(), stderr);
}

Written write_lens(LensSurvey &survey, UsbHid &engine, UpdateJob &job, const SurveyedLens &lens,
                   UpdateReport &report, Teller &teller)
{
    const QString product = lens.lens.product;
    if (engine.file_load(lens.package->data, lens.package->size, "") < 0
        || engine.fm_product.toUpper() != product.toUpper())
        return {told_end(teller, report, exit_status::FAILED, told(not_readied, product)), QString(), false};
    const JobLens target{product, lens.lens.serial, lens.lens.path, lens.lens.stamp};
    // No look by another lens's turn opens this one from here on; the
    // pause lets a late answer to the last look's query go by.
    survey.writing_at(lens.lens.path);
    QThread::msleep(OPEN_PAUSE_MS);
    IdentifiedLens there;
    const int begun = job.begin(engine, target, *lens.package, local(texts::suspend_why), &there);
    if (begun < 0)
        survey.written_at(lens.lens.path);
    if (begun == UpdateJob::OTHER_LENS) {
        const QString serial = lens.lens.serial;
        teller.tell([&report, there, serial] { report.other_lens(there, serial); });
        return {exit_status::NO_LENS, QString(), true};
    }
    if (begun < 0)
        return {told_end(teller, report, exit_status::NO_LENS, told(cannot_open_for_update)), QString(), false};
    teller.tell([&report, id = job.history.job_id(), started = job.history.job_started()] {
        report.job_started(id, started);
    });
    const QString word = transfer(engine, job, teller, report);
    // The lens is looked for again by its serial number, maybe at a path of
    // its own once it is back.
    engine.w_hidClose();
    survey.written_at(lens.lens.path);
    if (word != QLatin1String("ok")) {
        const QString serial = lens.lens.serial;
        teller.tell([&report, word, serial] { report.end(exit_status::FAILED, failure_told(report, word, serial)); });
        return {exit_status::FAILED, word, false};
    }
    const QMetaObject::Connection notice = QObject::connect(&teller.held(), &HeldSignals::arrived, teller.context(),
                                                            [&report] { tell_notice(confirming_notice, report); });
    const int status = confirm(survey, engine.fm_stamp, job, lens, teller, report);
    QObject::disconnect(notice);
    return {status, word, false};
}

int update_lens(const UpdateOptions &options)
{
    UpdateReport report(options.json);
    // A single update's job is named before the first event, which names it.
    const QString job_id = options.all ? QString() : UpdateHistory::new_job_id();
    report.name_job(job_id);
    // One copy at a time, the window included: another copy's polling would
    // query the lens in the middle of this transfer, and the other way round.
    SingleCopyLock lock;
    if (!lock.acquire(CopyRole::Update))
        return report.end(exit_status::OTHER_COPY, other_copy_told(lock.holder()));
    // An update that a crash, a kill or a power cut cut off is told here
    // too, once, as the window tells it at its start.
    UpdateJob job;
    job.history.name_next_job(job_id);
    tell_interrupted(job, report);
    if (!options.yes && !isatty(STDIN_FILENO))
        return report.end(exit_status::USAGE, told(no_terminal));
    LensSurvey survey;
    if (!survey.failure().english.isEmpty())
        return report.end(exit_status::NO_LENS, survey.failure());
    if (options.all)
        return update_all_lenses(survey, report, options.reinstall, options.yes);
    const QList<SurveyedLens> lenses = survey.look();
    int status = exit_status::FAILED;
    Told why;
    const SurveyedLens *lens = choose(lenses, options.serial, &status, &why);
    if (lens == nullptr || !wanted(*lens, options.reinstall, &status, &why))
        return report.end(status, why);
    if (!options.serial.isEmpty())
        report.name_lens_in_advice();
    report.lens_chosen(*lens, lens->state != LensState::Offered);
    if (!options.yes) {
        if (!asked_yes(*lens))
            return nothing_written(report);
        if (!still_there(survey, *lens, options.serial))
            return report.end(exit_status::NO_LENS, told(lens_changed));
    }
    // Held from before the job until the command's last line: the job
    // holds them too, and an impatient key must not leave an updated lens
    // unconfirmed.
    HeldSignals held;
    held.hold();
    Teller teller(held);
    const int written = write_lens(survey, survey.engine(), job, *lens, report, teller).status;
    teller.finish();
    return written;
}
