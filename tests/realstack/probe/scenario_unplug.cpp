// The cable is pulled in the middle of a transfer: the job ends with the
// driver error of the failed write or read, the lens is closed and the
// image area cleared, the path check loses the lens; plugged in again, a
// fresh load updates it.
#include "scenarios.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

namespace {
constexpr int UNPLUG_BLOCK = 40;

bool image_area_clear(const UsbHid &hid)
{
    return std::all_of(hid.fm_buf, hid.fm_buf + FM_BUF_SIZE, [](uint8_t b) { return b == 0; })
           && hid.fm_len == 0 && hid.fm_block_num == 0 && hid.fm_pkt_num == 0
           && hid.fm_block_size == 0 && hid.fm_block_pkts == 0;
}

// The path check runs on the poll timer; the host needs a moment to drop
// the device after the cable is gone.
bool lens_gone(UsbHid &hid)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < DEVICE_TIMEOUT_MS) {
        if (hid.w_hidRefresh(LENS_VID, LENS_PID, hid.dev_path.constData()) == 0)
            return true;
        QThread::msleep(200);
    }
    return false;
}

void unplug_mid_transfer(Env &env, Check &c, int packet_in_block, const Word &failure)
{
    Package pkg;
    const int seq = UNPLUG_BLOCK * 19 + packet_in_block;
    EngineHarness h;
    UsbHid &hid = h.hid();
    if (!ready_for_update(c, env, h, QStringLiteral("halvex40r.dfu"), "unplug_at=" + std::to_string(seq), pkg))
        return;
    const int blocks = hid.fm_block_num;
    if (!c.expect(h.run_update(JOB_TIMEOUT_MS), "the job hangs after the unplug"))
        return;
    expect_words(c, h.words(), transfer_words(blocks, UNPLUG_BLOCK, failure));
    c.expect(hid.hidHandle == nullptr, "handle still open after the unplug");
    c.expect(image_area_clear(hid), "image area not cleared after the unplug");
    auto s = env.lens.state();
    note("lens before replug: " + env.lens.command("state"));
    c.expect(s["unplugged_at"] == std::to_string(seq), "cable pulled at " + s["unplugged_at"]);
    c.expect(s["data_packets"] == std::to_string(seq), "lens took " + s["data_packets"] + " data packets");
    c.expect(s["finished"] == "0" && s["updated"] == "0", "lens finished without its payload");
    c.expect(lens_gone(hid), "path check still finds the unplugged lens");
    c.expect(hid.dev_path.isEmpty(), "dev_path kept after the lens left");

    if (!gadget_ok(c, env.lens, "replug"))
        return;
    const bool back = wait_for_records([](const auto &r) { return find_record(r, "VORDANE"); },
                                       DEVICE_TIMEOUT_MS);
    if (!c.expect(back, "lens not listed after replug") || !identify_lens(c, h, pkg.product)
        || !load_and_open(c, h, pkg))
        return;
    if (!c.expect(h.run_update(JOB_TIMEOUT_MS), "the second transfer job never ended"))
        return;
    expect_words(c, h.words(), transfer_words(blocks, blocks, {QStringLiteral("ok"), 0}));
    expect_updated_lens(c, env, h, pkg);
}
} // namespace

// Mid-block: the engine is still writing the block's packets.
void scenario_unplug_write(Env &env, Check &c)
{
    unplug_mid_transfer(env, c, 7, {QStringLiteral("usb driver err, write!"), -1});
}

// After the block's last packet: the engine is waiting for the acknowledgement.
void scenario_unplug_read(Env &env, Check &c)
{
    unplug_mid_transfer(env, c, 18, {QStringLiteral("usb driver err, read!"), -2});
}
