// A lens that does not acknowledge a block, and one whose acknowledgement
// has a wrong checksum: the job stops at that block with the table's word
// and code, sends nothing more, and leaves the lens open and the image loaded.
#include "scenarios.h"

namespace {
constexpr int FAULT_BLOCK = 5;

void block_fault(Env &env, Check &c, const std::string &fault, const Word &failure)
{
    Package pkg;
    EngineHarness h;
    UsbHid &hid = h.hid();
    if (!ready_for_update(c, env, h, QStringLiteral("halvex40r.dfu"), fault + "=" + std::to_string(FAULT_BLOCK), pkg))
        return;
    const int blocks = hid.fm_block_num;
    const uint32_t len = hid.fm_len;
    if (!c.expect(h.run_update(JOB_TIMEOUT_MS), "the transfer job never ended"))
        return;
    expect_words(c, h.words(), transfer_words(blocks, FAULT_BLOCK, failure));
    c.expect(hid.hidHandle != nullptr, "lens closed after " + failure.first.toStdString());
    c.expect(hid.fm_len == len && hid.fm_block_num == blocks, "image area cleared");
    auto s = env.lens.state();
    note("lens: " + env.lens.command("state"));
    const std::string cmds = "05,09,55,5a*" + std::to_string((FAULT_BLOCK + 1) * 19);
    c.expect(s["commands"] == cmds, "lens commands " + s["commands"] + ", want " + cmds);
    c.expect(s["violations"] == "0", "lens saw violations: " + env.lens.command("violations"));
    c.expect(s["updated"] == "0", "lens updated despite the fault");
    expect_other_untouched(c, env);
}
} // namespace

void scenario_no_ack(Env &env, Check &c)
{
    block_fault(env, c, "no_ack_block", {QStringLiteral("usb device no ack!"), -3});
}

void scenario_bad_ack(Env &env, Check &c)
{
    block_fault(env, c, "bad_ack_block", {QStringLiteral("firmware updat fail"), -4});
}
