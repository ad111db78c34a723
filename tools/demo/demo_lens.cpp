// Plugs one virtual lens into the simulated HID bus before main() runs, so
// the unchanged program finds a lens without any hardware: a Halvex-40R
// with firmware older than the carried package, answering each request a
// few milliseconds late as a real lens on USB does.
#include "simhid.h"

namespace {

int plug_demo_lens()
{
    simhid::DeviceConfig spec;
    spec.manufacturer = L"VORDANE";
    spec.product = L"Halvex-40R";
    spec.serial = L"0001";
    spec.lens.date = 0x20220315;
    spec.lens.time = 0x09300000;
    spec.reply_delay_ms = 3;
    return simhid::plug(spec);
}

const int demo_lens_id = plug_demo_lens();

} // namespace
