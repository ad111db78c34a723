/*
 * Shows the attached lenses and the packages the program carries, as a table for a person or as
 * JSON for a script. list_lenses() takes the lock, surveys the lenses and gives the result to
 * lens_table() or lens_json(); these only build bytes, which are then printed in one place. The
 * table shows the carried packages only when no lens is attached, while the JSON has them every
 * time.
 */
#include "lens_list.h"

#include "exit_status.h"
#include "history_print.h"
#include "lens_survey.h"
#include "other_copy.h"
#include "stamp_text.h"
#include "terminal_texts.h"
#include "terminal_width.h"
#include "text_table.h"
#include "whole_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

namespace {

using namespace terminal_texts;

// On a narrow terminal the product goes: the serial tells the lens.
constexpr int LEAVE_OUT_PRODUCT = 1;

// The dash for a null package suits a table cell. lens_json() tests for null itself, so the dash
// does not reach a lens's package there.
QString package_firmware(const fm_typedef *package)
{
    return package ? stamp_text(package->stamp).trimmed() : QStringLiteral("-");
}

// The package's firmware stands for the package: its description names the
// product and the firmware again.
QStringList row_of(const SurveyedLens &lens)
{
    const QString firmware = firmware_text(lens.lens);
    return {terminal_safe(lens.lens.product), terminal_safe(lens.lens.serial),
            firmware.isEmpty() ? QStringLiteral("-") : firmware, package_firmware(lens.package),
            terminal_safe(state_words(lens, terminal_is_english()))};
}

// The pointers in the list are read without a null check, so each must be a real package.
QString packages_table(const QList<const fm_typedef *> &packages, int width)
{
    QList<QStringList> rows;
    for (const fm_typedef *package : packages)
        rows.append({terminal_safe(package->product_name), package_firmware(package)});
    return local(packages_carried) + QLatin1Char('\n')
           + text_table({{local(list_product)}, {local(list_firmware)}}, rows, width);
}

} // namespace

QByteArray lens_table(const QList<SurveyedLens> &lenses, const QList<const fm_typedef *> &packages, int width)
{
    // With no lens there is no bare header: a sentence says so, and the packages follow in a table
    // of their own.
    if (lenses.isEmpty())
        return (local(no_lens_attached) + QLatin1Char('\n') + packages_table(packages, width)).toUtf8();
    // Five columns for the five cells of row_of(), in the same order: the two must change
    // together.
    const QList<TableColumn> columns{{local(list_product), LEAVE_OUT_PRODUCT},
                                     {local(list_serial)},
                                     {local(list_firmware)},
                                     {local(list_package)},
                                     {local(list_state), 0, true}};
    QList<QStringList> rows;
    for (const SurveyedLens &lens : lenses)
        rows.append(row_of(lens));
    return text_table(columns, rows, width).toUtf8();
}

QByteArray lens_json(const QList<SurveyedLens> &lenses, const QList<const fm_typedef *> &packages)
{
    QJsonArray array;
    for (const SurveyedLens &lens : lenses) {
        const QString firmware = firmware_text(lens.lens);
        // Stays empty for a lens without a package; the entry below then writes null instead of an
        // empty object.
        QJsonObject package;
        if (lens.package != nullptr)
            package = {{QStringLiteral("description"), lens.package->desc},
                       {QStringLiteral("firmware"), package_firmware(lens.package)}};
        // Only these two states carry a reason; for the others it stays empty and becomes null. It
        // is asked for in English, unlike the table's words, which follow the terminal.
        QString reason;
        if (lens.state == LensState::Unreadable || lens.state == LensState::CannotOpen)
            reason = state_words(lens, true);
        array.append(QJsonObject{
            {QStringLiteral("product"), lens.lens.product},
            {QStringLiteral("serial"), lens.lens.serial},
            {QStringLiteral("path"), QString::fromLocal8Bit(lens.lens.path)},
            {QStringLiteral("firmware"), firmware.isEmpty() ? QJsonValue() : QJsonValue(firmware)},
            {QStringLiteral("package"), lens.package ? QJsonValue(package) : QJsonValue()},
            {QStringLiteral("state"), state_key(lens.state)},
            {QStringLiteral("reason"), reason.isEmpty() ? QJsonValue() : QJsonValue(reason)}});
    }
    QJsonArray carried;
    for (const fm_typedef *package : packages)
        carried.append(QJsonObject{{QStringLiteral("product"), package->product_name},
                                   {QStringLiteral("description"), package->desc},
                                   {QStringLiteral("firmware"), package_firmware(package)}});
    const QJsonObject list{{QStringLiteral("lenses"), array}, {QStringLiteral("packages"), carried}};
    // Escaping runs once over the finished document, so the fields above take the lens's text as
    // it is, where the table escapes cell by cell.
    return terminal_json(QJsonDocument(list), true);
}

int list_lenses(bool json)
{
    // The identification queries each lens: never in the middle of another
    // copy's transfer.
    SingleCopyLock lock;
    if (!lock.acquire(CopyRole::List)) {
        std::fprintf(stderr, "brimlock: %s\n", qPrintable(other_copy_told(lock.holder()).local));
        return exit_status::OTHER_COPY;
    }
    // Made only once the lock is held. As the later local it is also destroyed first, so the lock
    // outlasts it.
    LensSurvey survey;
    // A survey that failed ends as NO_LENS. One that works but finds no lens does not: the list is
    // printed and the status is DONE.
    if (!survey.failure().local.isEmpty()) {
        std::fprintf(stderr, "brimlock: %s\n", qPrintable(survey.failure().local));
        return exit_status::NO_LENS;
    }
    const QList<SurveyedLens> lenses = survey.look();
    // The terminal's width matters only to the table; the JSON is the same at any width.
    const QByteArray text = json ? lens_json(lenses, survey.packages())
                                 : lens_table(lenses, survey.packages(), output_width());
    return print_whole(text) ? exit_status::DONE : exit_status::FAILED;
}
