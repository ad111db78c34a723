#include "update_job.h"

#include "fm_typedef.h"
#include "lens_ids.h"
#include "stamp_text.h"
#include "usbhid.h"

UpdateJob::UpdateJob(const QString &history_path)
    : history(history_path)
{
}

// Whether the device just opened is the lens that was identified (its
// serial number and product, as identification read them): a lens
// unplugged and another plugged in meanwhile usually gets the same path.
static int opened_lens_check(UsbHid &engine, const JobLens &lens, IdentifiedLens *there)
{
    IdentifiedLens opened;
    if (!engine.w_hidOpenedLens(&opened))
        return UpdateJob::NOT_OPENED;
    if (opened.serial == lens.serial && opened.product == lens.product)
        return 0;
    if (there != nullptr)
        *there = opened;
    return UpdateJob::OTHER_LENS;
}

int UpdateJob::begin(UsbHid &engine, const JobLens &lens, const fm_typedef &package, const QString &why,
                     IdentifiedLens *there)
{
    if (engine.w_hidOpenLens(LENS_VID, LENS_PID, engine.fm_product, lens.path) < 0)
        return NOT_OPENED;
    const int checked = opened_lens_check(engine, lens, there);
    if (checked < 0) {
        engine.w_hidClose();
        return checked;
    }
    held_signals.hold();
    // A lens whose firmware could not be read (written with --reinstall)
    // gave no stamp: its firmware is not known, not "0".
    const QString lens_firmware = lens.stamp != 0 ? stamp_text(lens.stamp) : QString();
    history.started({lens.product, lens.serial, lens_firmware, engine.fm_product, package.desc,
                     stamp_text(engine.fm_stamp),
                     QByteArray::fromRawData(reinterpret_cast<const char *>(engine.fm_buf),
                                             qsizetype(engine.fm_len))});
    suspend_lock.take(why);
    logout_lock.take(why);
    return 0;
}

void UpdateJob::end(const QString &word)
{
    suspend_lock.release();
    logout_lock.release();
    history.ended(word);
    held_signals.release();
}

void UpdateJob::lens_identified(const QString &serial, uint64_t lens_stamp, uint64_t package_stamp)
{
    if (lens_stamp != 0 && history.awaits_confirmation(serial))
        history.confirmed(stamp_text(lens_stamp), lens_stamp == package_stamp);
}
