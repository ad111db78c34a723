// Plugs one virtual lens into the simulated HID bus before main() runs, so
// the unchanged program finds a lens without any hardware: a Halvex-40R
// with firmware older than the carried package, answering each request a
// few milliseconds late as a real lens on USB does. With
// BRIMLOCK_DEMO_FAIL_BLOCK=N the lens garbles its answer to block N, so a
// failed update can be tried too; with BRIMLOCK_DEMO_NO_LENS=1 no lens is
// plugged, for the window's no-lens states.
//
// The demo's jobs are simulated: they go to a history of its own,
// $XDG_STATE_HOME/brimlock-demo, where its one-copy lock lives too, so that
// a demo neither shows in the installed program's history nor keeps it
// from starting.
#include "simhid.h"
#include "single_copy.h"
#include "update_history.h"

#include <QFileInfo>
#include <cstdlib>

namespace {

int plug_demo_lens()
{
    if (std::getenv("BRIMLOCK_DEMO_NO_LENS") != nullptr)
        return -1;
    simhid::DeviceConfig config;
    config.manufacturer = L"VORDANE";
    config.product = L"Halvex-40R";
    config.serial = L"0001";
    config.lens.date = 0x20220315;
    config.lens.time = 0x09300000;
    config.reply_delay_ms = 3;
    const int id = simhid::plug(config);
    if (const char *block = std::getenv("BRIMLOCK_DEMO_FAIL_BLOCK"))
        simhid::lens(id)->faults.bad_ack_block = std::atoi(block);
    return id;
}

bool keep_demo_apart()
{
    UpdateHistory::use_folder(QStringLiteral("brimlock-demo"));
    SingleCopyLock::keep_in(QFileInfo(UpdateHistory::default_path()).path());
    return true;
}

const int demo_lens_id = plug_demo_lens();
const bool demo_apart = keep_demo_apart();

} // namespace
