// What every scenario works with: the two emulated devices, the shipped
// packages, and the steps that scenarios share (plugging the devices in,
// the identification pass, loading and running an update, comparing words).
#pragma once

#include "check.h"
#include "engine_harness.h"
#include "gadget_client.h"
#include "hid_records.h"
#include "open_watch.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <vector>

constexpr unsigned short LENS_VID = 0x0250;
constexpr unsigned short LENS_PID = 0x0251;
// The look-alike: the lens's ids, another maker (see guest_init.sh).
constexpr const char *OTHER_MAKER = "VORDANE OPTICS";
// The firmware the emulated lens holds when plugged in: older than both packages.
constexpr uint32_t LENS_DATE = 0x20220315;
constexpr uint32_t LENS_TIME = 0x09300000;
// A serial number from 0x1070000 on makes discovery ask for the hardware id.
constexpr const char *LENS_SERIAL = "01070000";
constexpr int JOB_TIMEOUT_MS = 60000;    // a whole update under TCG takes a few seconds
constexpr int DEVICE_TIMEOUT_MS = 20000; // enumeration after a plug or unplug

struct Env {
    GadgetClient lens;    // manufacturer "VORDANE"
    GadgetClient other;   // the right ids, another manufacturer string
    QString package_dir;
    std::unique_ptr<OpenWatch> other_opened;  // set up by plug_devices
};

struct Package {
    QString path;
    QByteArray bytes;
    std::string product;  // from the header, what the lens must call itself
};

void note(const std::string &text);
std::string hex(uint64_t v);
std::string hex32(uint32_t v);  // as the gadget writes stamps

// Sends a control command; a reply other than "ok ..." is a failure.
bool gadget_ok(Check &c, const GadgetClient &g, const std::string &line);
bool read_package(Check &c, const Env &env, const QString &file, Package &pkg);
// Unplugs both devices, waits until the host has let them go, then plugs in
// the look-alike and the lens (reset with `lens_settings`) and waits for both.
bool plug_devices(Check &c, Env &env, const std::string &product, const std::string &lens_settings);
const HidRecord *find_record(const std::vector<HidRecord> &records, const std::string &maker);
// The identification pass: exactly the lens recorded, by its own path.
bool identify_lens(Check &c, EngineHarness &h, const std::string &product);
// file_load, then the window's open by the recorded path.
bool load_and_open(Check &c, EngineHarness &h, const Package &pkg);
// Everything before a transfer: read the package, plug the devices (the lens
// reset with `lens_settings`), start the library, identify, load and open.
bool ready_for_update(Check &c, Env &env, EngineHarness &h, const QString &file,
                      const std::string &lens_settings, Package &pkg);

std::vector<Word> transfer_words(int blocks, int acked_blocks, const Word &last);
void expect_words(Check &c, const std::vector<Word> &got, const std::vector<Word> &want);
// After "ok": the lens holds the package byte for byte and reports its stamp.
// identify_cmds: what the identification pass sent before the update.
void expect_updated_lens(Check &c, Env &env, EngineHarness &h, const Package &pkg,
                         const std::string &identify_cmds = "05,09");
// Nothing written to it, and its device node never opened.
void expect_other_untouched(Check &c, Env &env);
