// A lens that answers the product-info query only after the engine has
// given up: discovery records it all the same (result -3, no stamp, no
// hardware-id query). Its late answer reaches the host only when the lens is
// opened again for the update, where it must not be taken for the answer
// to the connect request: the update still succeeds.
#include "scenarios.h"

#include <QThread>
#include <string>

namespace {
// Discovery reads three times 10 ms apart; the answer comes well after.
constexpr int LATE_MS = 150;
} // namespace

void scenario_late_reply(Env &env, Check &c)
{
    Package pkg;
    const std::string late = "reply_delay_ms=" + std::to_string(LATE_MS) + " delay_command=5 delay_count=1";
    if (!read_package(c, env, QStringLiteral("halvex40r.dfu"), pkg) || !plug_devices(c, env, pkg.product, late))
        return;
    EngineHarness h;
    UsbHid &hid = h.hid();
    if (!c.expect(hid.w_hidInit() == 0, "w_hidInit failed") || !identify_lens(c, h, pkg.product))
        return;
    c.expect(hid.dev_fm_stamp == 0, "stamp " + hex(hid.dev_fm_stamp) + " from a lens that did not answer");
    QThread::msleep(2 * LATE_MS);
    auto s = env.lens.state();
    note("lens after discovery: " + env.lens.command("state"));
    c.expect(s["commands"] == "05", "lens received " + s["commands"] + ", want 05 alone");

    if (!load_and_open(c, h, pkg))
        return;
    const int blocks = hid.fm_block_num;
    if (!c.expect(h.run_update(JOB_TIMEOUT_MS), "the transfer job never ended"))
        return;
    expect_words(c, h.words(), transfer_words(blocks, blocks, {QStringLiteral("ok"), 0}));
    expect_updated_lens(c, env, h, pkg, "05");
}
