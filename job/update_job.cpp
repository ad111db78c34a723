#include "update_job.h"

#include "exit_guard.h"
#include "failure_explanation.h"

#include "fm_typedef.h"
#include "lens_ids.h"
#include "stamp_text.h"
#include "usbhid.h"

#include <cstdio>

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
    // Heard in the worker's thread as each word is sent: an exit may come
    // while the words queued for the front end are never read.
    last_word_.reset(engine.fm_block_num);
    word_watch_ = QObject::connect(&engine, &UsbHid::hidLoadEndSignal,
                                   [this](const QString &word) { last_word_.heard(word); });
    exit_guard::arm(*this);
    suspend_lock.take(why);
    logout_lock.take(why);
    return 0;
}

void UpdateJob::end(const QString &word)
{
    exit_guard::disarm(*this);
    QObject::disconnect(word_watch_);
    suspend_lock.release();
    logout_lock.release();
    if (last_word_.claim_record())
        history.ended(word, failure_of(word, last_word_.acknowledged(), last_word_.blocks()));
    held_signals.release();
}

void UpdateJob::finish_before_exit()
{
    std::fputs("brimlock: the program is being ended during the update; the lens is written to the end first\n",
               stderr);
    const QString word = last_word_.wait();
    if (last_word_.claim_record())
        history.ended(word, failure_of(word, last_word_.acknowledged(), last_word_.blocks()));
    std::fprintf(stderr, "brimlock: the update ended (%s) and is recorded; the program ends now\n", qPrintable(word));
}

void UpdateJob::lens_identified(const QString &serial, uint64_t lens_stamp, uint64_t package_stamp)
{
    // A zero stamp leaves the confirmation pending for a later identification.
    if (lens_stamp != 0 && history.awaits_confirmation(serial))
        history.confirmed(stamp_text(lens_stamp), lens_stamp == package_stamp);
}
