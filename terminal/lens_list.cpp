#include "lens_list.h"

#include "exit_status.h"
#include "history_print.h"
#include "lens_survey.h"
#include "single_copy.h"
#include "stamp_text.h"
#include "whole_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

namespace {

QStringList row_of(const SurveyedLens &lens)
{
    const QString firmware = firmware_text(lens.lens);
    return {terminal_safe(lens.lens.product), terminal_safe(lens.lens.serial),
            firmware.isEmpty() ? QStringLiteral("-") : firmware,
            lens.package ? terminal_safe(lens.package->desc) : QStringLiteral("-"),
            lens.package ? stamp_text(lens.package->stamp).trimmed() : QStringLiteral("-"), state_words(lens)};
}

} // namespace

QByteArray lens_table(const QList<SurveyedLens> &lenses)
{
    if (lenses.isEmpty())
        return "No lens is attached.\n";
    QList<QStringList> rows{{QStringLiteral("PRODUCT"), QStringLiteral("SERIAL"), QStringLiteral("FIRMWARE"),
                             QStringLiteral("PACKAGE"), QStringLiteral("PACKAGE FIRMWARE"), QStringLiteral("STATE")}};
    for (const SurveyedLens &lens : lenses)
        rows.append(row_of(lens));
    return text_columns(rows).toUtf8();
}

QByteArray lens_json(const QList<SurveyedLens> &lenses)
{
    QJsonArray array;
    for (const SurveyedLens &lens : lenses) {
        const QString firmware = firmware_text(lens.lens);
        QJsonObject package;
        if (lens.package != nullptr)
            package = {{QStringLiteral("description"), lens.package->desc},
                       {QStringLiteral("firmware"), stamp_text(lens.package->stamp).trimmed()}};
        QString reason;
        if (lens.state == LensState::Unreadable || lens.state == LensState::CannotOpen)
            reason = state_words(lens);
        array.append(QJsonObject{
            {QStringLiteral("product"), lens.lens.product},
            {QStringLiteral("serial"), lens.lens.serial},
            {QStringLiteral("path"), QString::fromLocal8Bit(lens.lens.path)},
            {QStringLiteral("firmware"), firmware.isEmpty() ? QJsonValue() : QJsonValue(firmware)},
            {QStringLiteral("package"), lens.package ? QJsonValue(package) : QJsonValue()},
            {QStringLiteral("state"), state_key(lens.state)},
            {QStringLiteral("reason"), reason.isEmpty() ? QJsonValue() : QJsonValue(reason)}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

int list_lenses(bool json)
{
    // The identification queries each lens: never in the middle of another
    // copy's transfer.
    SingleCopyLock lock;
    if (!lock.acquire()) {
        std::fprintf(stderr, "brimlock: another copy of Brimlock is running (a window or an update); "
                             "try again when it has ended\n");
        return exit_status::OTHER_COPY;
    }
    LensSurvey survey;
    if (!survey.failure().isEmpty()) {
        std::fprintf(stderr, "brimlock: %s\n", qPrintable(survey.failure()));
        return exit_status::NO_LENS;
    }
    const QList<SurveyedLens> lenses = survey.look();
    return print_whole(json ? lens_json(lenses) : lens_table(lenses)) ? exit_status::DONE : exit_status::FAILED;
}
