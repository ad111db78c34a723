#include "scenario_env.h"
#include "package_header.h"

#include <QFile>
#include <cstdio>
#include <cstring>

void note(const std::string &text)
{
    // Flushed at once, so the notes leading up to a hang or crash are not lost in the buffer.
    std::printf("  | %s\n", text.c_str());
    std::fflush(stdout);
}

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

bool gadget_ok(Check &c, const GadgetClient &g, const std::string &line)
{
    const std::string reply = g.command(line);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    return c.expect(reply.rfind("ok", 0) == 0, g.name() + " " + line + ": " + reply);
}

bool read_package(Check &c, const Env &env, const QString &file, Package &pkg)
{
    pkg.path = env.package_dir + "/" + file;
    QFile f(pkg.path);
    if (!c.expect(f.open(QIODevice::ReadOnly), "cannot read " + pkg.path.toStdString()))
        return false;
    pkg.bytes = f.readAll();
    // A file of exactly the header size fails too, as it would have no payload.
    if (!c.expect(pkg.bytes.size() > PKG_HEADER_SIZE, "package shorter than its header"))
        return false;
    // Product name: header bytes 12..43, up to the first NUL.
    const QByteArray name = pkg.bytes.mid(12, 32);
    // strnlen stops at the field's end, so a name filling all 32 bytes needs no NUL.
    pkg.product = std::string(name.constData(), strnlen(name.constData(), size_t(name.size())));
    return true;
}

// The result points into `records` and is valid only as long as that vector is; null when no maker
// matches exactly.
const HidRecord *find_record(const std::vector<HidRecord> &records, const std::string &maker)
{
    for (const HidRecord &r : records) {
        if (r.manufacturer == maker)
            return &r;
    }
    return nullptr;
}

bool plug_devices(Check &c, Env &env, const std::string &product, const std::string &lens_settings)
{
    if (!gadget_ok(c, env.lens, "unplug") || !gadget_ok(c, env.other, "unplug"))
        return false;
    // Without this wait, the old devices could still be listed and satisfy the wait for the new
    // ones below.
    const bool gone = wait_for_records([](const auto &r) { return r.empty(); }, DEVICE_TIMEOUT_MS);
    if (!c.expect(gone, "devices still listed after unplug: " + describe_records(list_lens_records())))
        return false;
    // The look-alike goes in first, on the first controller, so that the
    // host lists it before the lens.
    if (!gadget_ok(c, env.other, "reset"))
        return false;
    // The values go out in hex with a 0x prefix and no leading zeros: LENS_TIME becomes 0x9300000.
    const std::string settings = "product=" + product + " serial=" + LENS_SERIAL + " date="
                                 + hex(LENS_DATE) + " time=" + hex(LENS_TIME) + " " + lens_settings;
    if (!gadget_ok(c, env.lens, "reset " + settings))
        return false;
    const bool both = wait_for_records(
        [&](const auto &r) {
            // Two records alone do not suffice: the lens must already show the new product name,
            // and the other maker must be there as well.
            const HidRecord *lens = find_record(r, "VORDANE");
            return r.size() == 2 && lens && lens->product == product && find_record(r, OTHER_MAKER);
        },
        DEVICE_TIMEOUT_MS);
    const auto records = list_lens_records();
    note("listed: " + describe_records(records));
    if (!c.expect(both, "devices not enumerated: " + describe_records(records)))
        return false;
    // The watch needs the node's path, which is known only now. Replacing the old watch starts the
    // count at zero, so opens from an earlier scenario do not matter.
    env.other_opened = std::make_unique<OpenWatch>(find_record(records, OTHER_MAKER)->path);
    return c.expect(env.other_opened->armed(), "cannot watch the look-alike's node");
}

bool identify_lens(Check &c, EngineHarness &h, const std::string &product)
{
    const auto records = list_lens_records();
    const HidRecord *lens = find_record(records, "VORDANE");
    if (!c.expect(lens != nullptr, "lens not listed"))
        return false;
    UsbHid &hid = h.hid();
    // Called without a path, this is the identification pass; with a path as third argument it is
    // the path check.
    const int n = hid.w_hidRefresh(LENS_VID, LENS_PID);
    c.expect(n == 1, "identification pass counted " + std::to_string(n) + " devices, want 1");
    c.expect(hid.dev_path.toStdString() == lens->path,
             "dev_path \"" + hid.dev_path.toStdString() + "\", lens is at " + lens->path);
    c.expect(hid.dev_product.toStdString() == product,
             "dev_product \"" + hid.dev_product.toStdString() + "\", want " + product);
    c.expect(hid.hidHandle == nullptr, "handle left open after the identification pass");
    // Only a wrong count or an empty path stops the scenario. The other mismatches are recorded
    // and the run goes on, so one run can show several failures.
    return n == 1 && !hid.dev_path.isEmpty();
}

bool load_and_open(Check &c, EngineHarness &h, const Package &pkg)
{
    UsbHid &hid = h.hid();
    QByteArray bytes = pkg.bytes;  // file_load takes a writable pointer
    const int r = hid.file_load(reinterpret_cast<unsigned char *>(bytes.data()),
                                unsigned(bytes.size()), "");
    if (!c.expect(r == 0, "file_load returned " + std::to_string(r)))
        return false;
    c.expect(hid.fm_product.compare(hid.dev_product, Qt::CaseInsensitive) == 0,
             "package for " + hid.fm_product.toStdString() + ", lens is "
                 + hid.dev_product.toStdString());
    c.expect(hid.fm_stamp > hid.dev_fm_stamp, "package stamp " + hex(hid.fm_stamp)
                                                  + " not newer than the lens's " + hex(hid.dev_fm_stamp));
    if (!c.expect(hid.w_hidOpenPath(hid.dev_path.constData()) == 0, "cannot open " + hid.dev_path.toStdString()))
        return false;
    // The open handle describes the lens identified, from the system and
    // without a report: how an update tells that no other lens took its path.
    IdentifiedLens opened;
    return c.expect(hid.w_hidOpenedLens(&opened), "the open handle gives no description")
           && c.expect(opened.serial == hid.dev_serial && opened.product == hid.dev_product
                           && opened.path == hid.dev_path,
                       "the open handle describes " + opened.product.toStdString() + " serial "
                           + opened.serial.toStdString() + " at " + opened.path.toStdString() + ", identified "
                           + hid.dev_product.toStdString() + " serial " + hid.dev_serial.toStdString());
}

bool ready_for_update(Check &c, Env &env, EngineHarness &h, const QString &file,
                      const std::string &lens_settings, Package &pkg)
{
    // The order matters and && stops at the first failure: the package supplies the product name
    // the lens is plugged in with, and opening needs the dev_path that identification recorded.
    return read_package(c, env, file, pkg) && plug_devices(c, env, pkg.product, lens_settings)
           && c.expect(h.hid().w_hidInit() == 0, "w_hidInit failed") && identify_lens(c, h, pkg.product)
           && load_and_open(c, h, pkg);
}

// Builds the expected words: "start", one "loading" for each acknowledged block, then `last`. A
// fault at block 5, counted from 0, leaves acked_blocks at 5, for blocks 0 to 4.
std::vector<Word> transfer_words(int blocks, int acked_blocks, const Word &last)
{
    std::vector<Word> w{{QStringLiteral("start"), 0}};
    // Integer division rounds down: with 30 blocks the first word carries 100 * 1 / 30 = 3, and
    // the thirtieth 100.
    for (int i = 0; i < acked_blocks; ++i)
        w.emplace_back(QStringLiteral("loading"), 100 * (i + 1) / blocks);
    w.push_back(last);
    return w;
}

namespace {
std::string word_text(const std::vector<Word> &w, size_t i)
{
    // Also catches the index got.size() - 1 of an empty list, which wraps round to the largest
    // size_t.
    if (i >= w.size())
        return "(nothing)";
    return "\"" + w[i].first.toStdString() + "\" " + std::to_string(w[i].second);
}
} // namespace

void expect_words(Check &c, const std::vector<Word> &got, const std::vector<Word> &want)
{
    // Runs to the longer list, so missing and surplus words both count as a mismatch. Only the
    // first one is reported, since the later ones would mostly follow from it.
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        if (i >= got.size() || i >= want.size() || got[i] != want[i]) {
            c.expect(false, "word " + std::to_string(i) + " is " + word_text(got, i) + ", want "
                                + word_text(want, i) + " (" + std::to_string(got.size())
                                + " words, last " + word_text(got, got.size() - 1) + ")");
            return;
        }
    }
}

void expect_updated_lens(Check &c, Env &env, EngineHarness &h, const Package &pkg,
                         const std::string &identify_cmds)
{
    UsbHid &hid = h.hid();
    const int blocks = hid.fm_block_num;
    // The lens is left open after a good transfer; ask it what it holds now.
    c.expect(hid.hidHandle != nullptr, "handle closed after a good transfer");
    if (hid.hidHandle != nullptr) {
        // This query reaches the lens as one more command, the closing 05 in the list checked at
        // the end, so it has to come before the state is read.
        const int r = hid.get_product_info();
        c.expect(r == 0, "product info after the update returned " + std::to_string(r));
        c.expect(hid.dev_fm_stamp == hid.fm_stamp, "lens reports stamp " + hex(hid.dev_fm_stamp)
                                                       + ", package has " + hex(hid.fm_stamp));
    }
    // The gadget itself compares the payload it reassembled with this file. A mismatch is
    // recorded, and the checks below still run to show more of what went wrong.
    gadget_ok(c, env.lens, "payload " + pkg.path.toStdString());
    // If the gadget cannot be reached, missing keys read as empty strings and the comparisons
    // below fail rather than pass unnoticed.
    auto s = env.lens.state();
    note("lens: " + env.lens.command("state"));
    c.expect(s["updated"] == "1", "lens not updated");
    c.expect(s["violations"] == "0", "lens saw protocol violations: " + env.lens.command("violations"));
    // Each block travels as 19 data packets, so 10 blocks make 190.
    c.expect(s["data_packets"] == std::to_string(blocks * 19), "data packets " + s["data_packets"]);
    c.expect(s["blocks_acked"] == std::to_string(blocks), "blocks acked " + s["blocks_acked"]);
    c.expect(s["announced_len"] == std::to_string(pkg.bytes.size() - PKG_HEADER_SIZE),
             "connect announced " + s["announced_len"] + " bytes");
    c.expect(s["date"] == hex32(hid.fm_date) && s["time"] == hex32(hid.fm_time),
             "lens holds " + s["date"] + " " + s["time"]);
    // The whole command history in order, with a run of equal commands written as a count: for 10
    // blocks after the usual identification, 05,09,55,5a*190,04,02,05.
    const std::string cmds = identify_cmds + ",55,5a*" + std::to_string(blocks * 19) + ",04,02,05";
    c.expect(s["commands"] == cmds, "lens commands " + s["commands"] + ", want " + cmds);
}

void expect_other_untouched(Check &c, Env &env)
{
    auto s = env.other.state();
    // The reset in plug_devices comes before this count, and a missing value fails as well, since
    // it is not "0".
    c.expect(s["reports"] == "0", "the other maker's device received " + s["reports"] + " reports");
    // A watch that was never set up counts as a failure, because it could not have seen an open.
    c.expect(env.other_opened && env.other_opened->opens() == 0, "the other maker's device was opened");
}
