#include "lens_survey.h"

#include "lens_ids.h"
#include "package_table.h"
#include "stamp_text.h"
#include "usbhid.h"

namespace {

// How the firmware query failed, in words.
QString query_failure(int query)
{
    switch (query) {
    case 0: return QStringLiteral("it gave no valid firmware stamp");
    case -1: return QStringLiteral("writing to it failed");
    case -2: return QStringLiteral("reading from it failed");
    case -3: return QStringLiteral("it did not answer");
    case -4: return QStringLiteral("its answer was garbled");
    default: return QStringLiteral("error %1").arg(query);
    }
}

LensState judge(const IdentifiedLens &lens, const fm_typedef *package)
{
    if (!lens.opened())
        return LensState::CannotOpen;
    if (package == nullptr)
        return LensState::NoPackage;
    if (!lens.readable())
        return LensState::Unreadable;
    if (lens.stamp < package->stamp)
        return LensState::Offered;
    return lens.stamp == package->stamp ? LensState::UpToDate : LensState::Newer;
}

} // namespace

QString state_key(LensState state)
{
    switch (state) {
    case LensState::Offered: return QStringLiteral("update");
    case LensState::UpToDate: return QStringLiteral("up-to-date");
    case LensState::Newer: return QStringLiteral("newer");
    case LensState::NoPackage: return QStringLiteral("no-package");
    case LensState::Unreadable: return QStringLiteral("unreadable");
    case LensState::CannotOpen: return QStringLiteral("cannot-open");
    }
    return QString();
}

QString state_words(const SurveyedLens &lens)
{
    switch (lens.state) {
    case LensState::Offered: return QStringLiteral("update offered");
    case LensState::UpToDate: return QStringLiteral("up to date");
    case LensState::Newer: return QStringLiteral("holds newer firmware");
    case LensState::NoPackage: return QStringLiteral("no package for this product");
    case LensState::Unreadable:
        return QStringLiteral("not readable: %1").arg(query_failure(lens.lens.query));
    case LensState::CannotOpen:
        return QStringLiteral("cannot be opened: %1 (see man brimlock)").arg(lens.lens.open_error);
    }
    return QString();
}

QString firmware_text(const IdentifiedLens &lens)
{
    return lens.readable() ? stamp_text(lens.stamp).trimmed() : QString();
}

LensSurvey::LensSurvey()
{
    engine_ = new UsbHid(nullptr);
    if (engine_->w_hidInit() != 0) {
        failure_ = QStringLiteral("the USB HID library could not start");
        return;
    }
    packages_.resize(FM_TABLE_SIZE);
    package_count_ = catalogue::load(packages_.data(), FM_TABLE_SIZE, *engine_);
}

LensSurvey::~LensSurvey()
{
    catalogue::release(packages_.data(), package_count_);
    delete engine_;
}

QList<SurveyedLens> LensSurvey::look()
{
    QList<IdentifiedLens> found;
    engine_->w_hidIdentify(LENS_VID, LENS_PID, &found);
    QList<SurveyedLens> lenses;
    for (const IdentifiedLens &lens : found) {
        const fm_typedef *package = catalogue::find(packages_.data(), package_count_, lens.product);
        lenses.append({lens, package, judge(lens, package)});
    }
    return lenses;
}
