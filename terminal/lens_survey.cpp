/*
 * Turns the HID engine's identification pass into judged records: each lens found is matched by
 * product to a carried package, and the two firmware stamps are compared. The packages are loaded
 * once, as the survey is built, and the records point into that table, so they must not outlive
 * the survey. One mutex covers the looks, the plain listing and changes to the paths being
 * written.
 */
#include "lens_survey.h"

#include "lens_ids.h"
#include "package_table.h"
#include "stamp_text.h"
#include "terminal_texts.h"
#include "usbhid.h"

namespace {

// How the firmware query failed, in words.
QString query_failure(int query, bool english)
{
    using namespace terminal_texts;
    // Zero is a failure too: no valid stamp came. An unlisted code keeps its number, so -7 reads
    // "error -7".
    switch (query) {
    case 0: return pick(query_no_stamp, english);
    case -1: return pick(query_write, english);
    case -2: return pick(query_read, english);
    case -3: return pick(query_silent, english);
    case -4: return pick(query_garbled, english);
    default: return pick(query_error, english).arg(query);
    }
}

// The first test that applies decides, so a lens that cannot be opened is told as such even
// without a package. The stamps are compared last, once the package is known not to be null and
// the lens to be readable.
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

QString state_words(const SurveyedLens &lens, bool english)
{
    using namespace terminal_texts;
    switch (lens.state) {
    case LensState::Offered: return pick(state_offered, english);
    case LensState::UpToDate: return pick(state_up_to_date, english);
    case LensState::Newer: return pick(state_newer, english);
    case LensState::NoPackage: return pick(state_no_package, english);
    case LensState::Unreadable: return pick(state_unreadable, english).arg(query_failure(lens.lens.query, english));
    case LensState::CannotOpen: return pick(state_cannot_open, english).arg(lens.lens.open_error);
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
        // The package count stays 0 here, so the destructor releases no entries.
        failure_ = told(terminal_texts::hid_cannot_start);
        return;
    }
    // Sized before loading, which fills a plain array, and not resized later: records hold
    // pointers into it.
    packages_.resize(FM_TABLE_SIZE);
    package_count_ = catalogue::load(packages_.data(), FM_TABLE_SIZE, *engine_);
}

LensSurvey::~LensSurvey()
{
    catalogue::release(packages_.data(), package_count_);
    delete engine_;
}

QList<const fm_typedef *> LensSurvey::packages() const
{
    QList<const fm_typedef *> carried;
    for (int i = 0; i < package_count_; ++i)
        carried.append(&packages_[size_t(i)]);
    return carried;
}

void LensSurvey::writing_at(const QByteArray &path)
{
    // A look holds this lock for its whole pass, so once the lock is taken no pass can still have
    // the lens open.
    const std::lock_guard<std::mutex> lock(looking_);
    being_written_.append(path);
}

void LensSurvey::written_at(const QByteArray &path)
{
    const std::lock_guard<std::mutex> lock(looking_);
    being_written_.removeOne(path);
}

QList<SurveyedLens> LensSurvey::look()
{
    return look(nullptr);
}

QList<IdentifiedLens> LensSurvey::listed()
{
    const std::lock_guard<std::mutex> lock(looking_);
    QList<IdentifiedLens> records;
    engine_->w_hidList(LENS_VID, LENS_PID, &records);
    return records;
}

QList<SurveyedLens> LensSurvey::look_for(const QString &serial)
{
    return look(&serial);
}

QList<SurveyedLens> LensSurvey::look(const QString *only_serial)
{
    const std::lock_guard<std::mutex> lock(looking_);
    QList<IdentifiedLens> found;
    engine_->w_hidIdentify(LENS_VID, LENS_PID, &found, being_written_, only_serial);
    QList<SurveyedLens> lenses;
    for (const IdentifiedLens &lens : found) {
        // Null when no package fits the product; judge() then answers NoPackage.
        const fm_typedef *package = catalogue::find(packages_.data(), package_count_, lens.product);
        lenses.append({lens, package, judge(lens, package)});
    }
    return lenses;
}
