// Plugs one virtual lens into the simulated HID bus before main() runs, so
// the unchanged program finds a lens without any hardware: a Halvex-40R
// with firmware older than the carried package, answering each request a
// few milliseconds late as a real lens on USB does.
#include "simhid.h"

namespace {

int plug_demo_lens()
{
    simhid::DeviceConfig config;
    config.manufacturer = L"VORDANE";
    config.product = L"Halvex-40R";
    config.serial = L"0001";
    config.lens.date = 0x20220315;
    config.lens.time = 0x09300000;
    config.reply_delay_ms = 3;
    return simhid::plug(config);
}

const int demo_lens_id = plug_demo_lens();

} // namespace
