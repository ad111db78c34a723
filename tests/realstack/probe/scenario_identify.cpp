// Identification: among two devices with the lens's ids, the engine opens
// and records only the one whose maker is VORDANE, reads its stamp (and,
// for its serial number, its hardware id), and the path check that follows
// finds it without talking to it.
#include "scenarios.h"

#include <hidapi.h>

namespace {
// The check that the look-alike was never opened must be able to see an
// open: open it here.
void expect_open_is_seen(Check &c, Env &env)
{
    const auto records = list_lens_records();
    const HidRecord *other = find_record(records, OTHER_MAKER);
    if (!c.expect(other != nullptr, "look-alike not listed"))
        return;
    hid_device *h = hid_open_path(other->path.c_str());
    if (!c.expect(h != nullptr, "cannot open the look-alike"))
        return;
    hid_close(h);
    const int opens = env.other_opened->opens();
    c.expect(opens == 1, "opened the look-alike once, the watch saw " + std::to_string(opens) + " opens");
}
} // namespace

void scenario_identify(Env &env, Check &c)
{
    const std::string product = "Halvex-40R";
    if (!plug_devices(c, env, product, ""))
        return;
    EngineHarness h;
    UsbHid &hid = h.hid();
    if (!c.expect(hid.w_hidInit() == 0, "w_hidInit failed"))
        return;
    if (!identify_lens(c, h, product))
        return;
    const uint64_t want = (uint64_t(LENS_DATE) << 32) | LENS_TIME;
    c.expect(hid.dev_fm_stamp == want,
             "lens stamp read as " + hex(hid.dev_fm_stamp) + ", want " + hex(want));

    auto s = env.lens.state();
    c.expect(s["commands"] == "05,09", "lens received commands " + s["commands"] + ", want 05,09");
    c.expect(s["violations"] == "0", "lens saw violations: " + env.lens.command("violations"));
    expect_other_untouched(c, env);

    const int listed = hid.w_hidRefresh(LENS_VID, LENS_PID, hid.dev_path.constData());
    c.expect(listed == 1, "path check counted " + std::to_string(listed) + ", want 1");
    c.expect(env.lens.state()["reports"] == s["reports"], "the path check talked to the lens");
    expect_other_untouched(c, env);
    expect_open_is_seen(c, env);
}
