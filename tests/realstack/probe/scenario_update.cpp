// A full update with each shipped package: words start, loading ... 100,
// ok; the lens holds the payload byte for byte and reports the new stamp.
#include "scenarios.h"

namespace {
void full_update(Env &env, Check &c, const QString &file)
{
    Package pkg;
    EngineHarness h;
    UsbHid &hid = h.hid();
    if (!ready_for_update(c, env, h, file, "", pkg))
        return;
    const int blocks = hid.fm_block_num;
    note("package " + file.toStdString() + ": " + std::to_string(hid.fm_len) + " bytes, "
         + std::to_string(blocks) + " blocks, stamp " + hex(hid.fm_stamp));
    if (!c.expect(h.run_update(JOB_TIMEOUT_MS), "the transfer job never ended"))
        return;
    expect_words(c, h.words(), transfer_words(blocks, blocks, {QStringLiteral("ok"), 0}));
    expect_updated_lens(c, env, h, pkg);
    expect_other_untouched(c, env);
}
} // namespace

void scenario_update_r(Env &env, Check &c)
{
    full_update(env, c, QStringLiteral("halvex40r.dfu"));
}

void scenario_update_s(Env &env, Check &c)
{
    full_update(env, c, QStringLiteral("halvex40s.dfu"));
}
