/*
 * Answers whether attached lenses have an update waiting, as an exit status together with text
 * lines or one JSON object. check_lenses() takes the lock, surveys the lenses and passes those in
 * question to check(), which pairs each with a status and a reason; worse() then folds the
 * statuses into the one returned. Trouble before a lens is checked leaves through cannot_check().
 * The lock must be held before the survey starts, and the list of lenses must outlive the results,
 * which point into it.
 */
#include "lens_check.h"

#include "exit_status.h"
#include "history_print.h"
#include "lens_survey.h"
#include "lens_update_steps.h"
#include "other_copy.h"
#include "stamp_text.h"
#include "terminal_texts.h"
#include "whole_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

using namespace terminal_texts;

// Worst first, after a waiting update: a lens that cannot be read or has
// no package wants attention; one with newer firmware is only told.
int worse(int a, int b)
{
    // The place in this list decides, not the number: NO_LENS (3) with LENS_NEWER (4) gives 3, and
    // DONE (0) gives way to the other four.
    constexpr int ORDER[] = {exit_status::UPDATE_WAITING, exit_status::SEVERAL_LENSES, exit_status::NO_LENS,
                             exit_status::LENS_NEWER, exit_status::DONE};
    for (const int status : ORDER) {
        if (a == status || b == status)
            return status;
    }
    // Reached only when neither status is in the list. A listed status wins over an unlisted one,
    // so a new status that check() can give needs its place above.
    return a;
}

struct Checked {
    // Borrowed: it points at an element of the caller's list, which must not be changed or
    // destroyed while the result is in use.
    const SurveyedLens *lens;
    int status;
    Told why;
};

// A lens whose serial another attached lens gives too is written by no
// command (--update and --all cannot tell the two apart): it waits for one
// of them to be unplugged, whatever its firmware.
Checked check(const SurveyedLens &lens, const QList<SurveyedLens> &attached)
{
    int sharing = 0;
    // Only the count is used. The lens is itself in the attached list, so 1 is the normal case and
    // 2 means another lens gives the same serial.
    giving_serial(attached, lens.lens.serial, &sharing);
    if (sharing > 1)
        return {&lens, exit_status::SEVERAL_LENSES,
                lens.lens.serial.isEmpty() ? told(no_serial_twice, QString::number(sharing))
                                           : told(serial_twice, QString::number(sharing), lens.lens.serial)};
    int status = exit_status::UPDATE_WAITING;
    Told why;
    // A refusal brings its own status and reason, passed on as they are. After a yes the package
    // is read without a null check, so a yes must imply that the lens has one.
    if (!wanted(lens, false, &status, &why))
        return {&lens, status, why};
    const QString before = firmware_text(lens.lens);
    const QString after = stamp_text(lens.package->stamp).trimmed();
    return {&lens, exit_status::UPDATE_WAITING, told(update_waiting, before, after)};
}

// The message is the English text whatever the terminal's language, so a script can compare it.
// Firmware that is not known is null, not an empty string.
QJsonObject lens_object(const Checked &c)
{
    const QString firmware = firmware_text(c.lens->lens);
    return {{QStringLiteral("product"), c.lens->lens.product},
            {QStringLiteral("serial"), c.lens->lens.serial},
            {QStringLiteral("firmware"), firmware.isEmpty() ? QJsonValue() : QJsonValue(firmware)},
            {QStringLiteral("package_firmware"),
             c.lens->package ? QJsonValue(stamp_text(c.lens->package->stamp).trimmed()) : QJsonValue()},
            {QStringLiteral("state"), state_key(c.lens->state)},
            {QStringLiteral("update_waiting"), c.status == exit_status::UPDATE_WAITING},
            {QStringLiteral("status"), c.status},
            {QStringLiteral("message"), c.why.english}};
}

// A command that could not check: its reason on stderr, and with --json
// the same object as an answer, without lenses.
int cannot_check(int status, const Told &why, bool json)
{
    // The JSON comes in addition to the line on stderr, which is written in either case and holds
    // the local text instead of the English one.
    if (json)
        print_whole(terminal_json(QJsonDocument(QJsonObject{{QStringLiteral("update_waiting"), false},
                                              {QStringLiteral("status"), status},
                                              {QStringLiteral("lenses"), QJsonArray()},
                                              {QStringLiteral("message"), why.english}}),
                                  true));
    std::fprintf(stderr, "brimlock: %s\n", terminal_safe(why.local).toUtf8().constData());
    return status;
}

} // namespace

int check_lenses(const QString &serial, bool json)
{
    // The identification queries each lens: never in the middle of another
    // copy's transfer.
    SingleCopyLock lock;
    if (!lock.acquire(CopyRole::List))
        return cannot_check(exit_status::OTHER_COPY, other_copy_told(lock.holder()), json);
    LensSurvey survey;
    if (!survey.failure().english.isEmpty())
        return cannot_check(exit_status::NO_LENS, survey.failure(), json);
    const QList<SurveyedLens> lenses = survey.look();
    QList<Checked> checked;
    // Several lenses and no serial: each is checked. Otherwise choose() must settle on one, and
    // its refusal ends the command. Either way checked has an entry afterwards, which first()
    // below relies on.
    if (serial.isEmpty() && lenses.size() > 1) {
        for (const SurveyedLens &lens : lenses)
            checked.append(check(lens, lenses));
    } else {
        int status = exit_status::NO_LENS;
        Told why;
        const SurveyedLens *lens = choose(lenses, serial, &status, &why);
        if (lens == nullptr)
            return cannot_check(status, why, json);
        // The whole list goes along, not just the chosen lens, so a serial shared with another
        // lens is still noticed.
        checked.append(check(*lens, lenses));
    }
    int status = checked.first().status;
    for (const Checked &c : checked)
        status = worse(status, c.status);
    QByteArray out;
    if (json) {
        QJsonArray array;
        for (const Checked &c : checked)
            array.append(lens_object(c));
        out = terminal_json(QJsonDocument(QJsonObject{{QStringLiteral("update_waiting"), status == exit_status::UPDATE_WAITING},
                                        {QStringLiteral("status"), status},
                                        {QStringLiteral("lenses"), array},
                                        {QStringLiteral("message"), QJsonValue()}}),
                            true);
    } else {
        for (const Checked &c : checked) {
            const IdentifiedLens &lens = c.lens->lens;
            // Both texts go into one arg() call, which fills the places in a single pass: a serial
            // that holds %2 is not taken for a place.
            const QString line = lens.serial.isEmpty()
                                     ? local(check_lens_no_serial).arg(terminal_safe(lens.product), terminal_safe(c.why.local))
                                     : local(check_lens).arg(terminal_safe(lens.serial), terminal_safe(c.why.local));
            out += (line + '\n').toUtf8();
        }
    }
    // An answer that could not be written whole ends as FAILED, even when an update is waiting.
    return print_whole(out) ? status : exit_status::FAILED;
}
