// Plugs the lenses a test describes into the simulated HID bus before
// main() runs, so the unchanged program (its own main) meets them, and
// writes every report the program sent to a file as it ends.
//
//   BRIMLOCK_TEST_LENSES   lenses separated by ';', each
//                          product,serial,yyyymmdd,hhmm[,fault...]
//                          (\uXXXX in the texts: any UTF-16 code unit)
//                          with faults fail_block=N (block N's answer is
//                          garbled; blocks count from 0), no_ack_block=N
//                          (block N is never answered), no_confirm (the
//                          disconnect reply does not confirm the new
//                          firmware), no_open (the system refuses to open it),
//                          silent (no answer to anything), silent_after_update
//                          (once it has taken an update: it never comes back),
//                          leaves_after=ID (unplugged once lens ID, counted
//                          from 1 in the list, has taken an update),
//                          unplugged_at_block=N (its cable goes once block
//                          N, counted from 0, has been sent whole),
//                          arrives_after_ms=N (plugged in N ms after the
//                          start), replugged_after_update (unplugged 2 s
//                          after it has taken an update, back 0.5 s later),
//                          replaced_at_open=N (at its Nth open the next lens
//                          of the list, off the bus until then, comes in at
//                          its path)
//   BRIMLOCK_TEST_DELAY_MS each reply this long after its request (3)
//   BRIMLOCK_TEST_TRAFFIC  file that gets one line per report written:
//                          "<device> <command byte in hex> <ms since start>"
//   BRIMLOCK_TEST_LENS_STATE file that gets one line per lens as the program
//                          ends: "<device> <sha256 of the payload it took>
//                          <blocks received> <protocol violations seen>"
//   BRIMLOCK_TEST_LOCK_DIR the folder of the one-copy lock, so that a test's
//                          copies exclude each other and never the user's
#include "simhid.h"
#include "single_copy.h"

#include <QCryptographicHash>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::vector<int> silenced_after_update;
// Lenses unplugged once another has been updated: (this one, the other).
std::vector<std::pair<int, int>> leaving_after_update;
// Lenses unplugged in the middle of their update: (this one, at block).
std::vector<std::pair<int, int>> unplugged_at_block;
// Lenses plugged in later: (this one, ms after the start).
std::vector<std::pair<int, int>> arriving;
// Lenses unplugged and plugged in again after their update: (this one, the
// ms since the start at which it was seen updated, or -1).
std::vector<std::pair<int, long>> replugged_after_update;
constexpr int REPLUG_GONE_MS = 2000;
constexpr int REPLUG_BACK_MS = 2500;
std::atomic<bool> watch_stop{false};
const auto started = std::chrono::steady_clock::now();

long ms_since_start()
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

constexpr int PACKETS_PER_BLOCK = 19;

std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, at);)
        parts.push_back(part);
    return parts;
}

// A USB text as a lens may give it: \uXXXX stands for any code unit.
std::wstring usb_text(const std::string &text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\u") == 0 && i + 6 <= text.size()) {
            wide += wchar_t(std::stoul(text.substr(i + 2, 4), nullptr, 16));
            i += 5;
        } else {
            wide += wchar_t(static_cast<unsigned char>(text[i]));
        }
    }
    return wide;
}

simhid::DeviceConfig config_of(const std::vector<std::string> &f, int delay_ms)
{
    simhid::DeviceConfig config;
    config.product = usb_text(f[0]);
    config.serial = usb_text(f[1]);
    config.lens.date = uint32_t(std::stoul(f[2], nullptr, 16));
    config.lens.time = uint32_t(std::stoul(f[3], nullptr, 16)) << 16;
    config.reply_delay_ms = delay_ms;
    return config;
}

// Plugs the lens of spec, or brings it in for `replaced` when that is set
// (the lens it replaces, at which of its opens); then `replaced` is set for
// the next lens.
void plug_lens(const std::string &spec, int delay_ms, std::pair<int, int> *replaced)
{
    const std::vector<std::string> f = split(spec, ',');
    if (f.size() < 4)
        return;
    const simhid::DeviceConfig config = config_of(f, delay_ms);
    const int id = replaced->second > 0 ? simhid::replace_at_open(replaced->first, replaced->second, config)
                                        : simhid::plug(config);
    *replaced = {id, 0};
    // lens_any: a lens that arrives later is off the bus meanwhile.
    for (size_t i = 4; i < f.size(); ++i) {
        if (f[i].rfind("fail_block=", 0) == 0)
            simhid::lens_any(id)->faults.bad_ack_block = std::atoi(f[i].c_str() + 11);
        else if (f[i].rfind("no_ack_block=", 0) == 0)
            simhid::lens_any(id)->faults.no_ack_block = std::atoi(f[i].c_str() + 13);
        else if (f[i] == "no_confirm")
            simhid::lens_any(id)->faults.disconnect_refuses = true;
        else if (f[i] == "no_open")
            simhid::set_open_fails(id, true);
        else if (f[i] == "silent")
            simhid::lens_any(id)->faults.silent_all = true;
        else if (f[i] == "silent_after_update")
            silenced_after_update.push_back(id);
        else if (f[i].rfind("leaves_after=", 0) == 0)
            leaving_after_update.emplace_back(id, std::atoi(f[i].c_str() + 13));
        else if (f[i].rfind("unplugged_at_block=", 0) == 0)
            unplugged_at_block.emplace_back(id, std::atoi(f[i].c_str() + 19));
        else if (f[i].rfind("arrives_after_ms=", 0) == 0) {
            simhid::unplug(id);
            arriving.emplace_back(id, std::atoi(f[i].c_str() + 17));
        } else if (f[i] == "replugged_after_update")
            replugged_after_update.emplace_back(id, -1);
        else if (f[i].rfind("replaced_at_open=", 0) == 0)
            replaced->second = std::atoi(f[i].c_str() + 17);
    }
}

bool updated(int id)
{
    bool done = false;
    simhid::with_lens(id, [&done](vlens::VirtualLens &lens) { done = lens.updated(); });
    return done;
}

// Watches the lenses that go silent once updated, as one that does not
// start again after its update would, and those that a person unplugs
// while another is written.
void silence_updated_lenses()
{
    while (!watch_stop.load()) {
        for (int id : silenced_after_update) {
            simhid::with_lens(id, [](vlens::VirtualLens &lens) {
                if (lens.updated())
                    lens.faults.silent_all = true;
            });
        }
        for (auto &[id, at] : arriving) {
            if (at >= 0 && ms_since_start() >= at) {
                simhid::replug(id);
                at = -1;
            }
        }
        for (auto &[id, since] : replugged_after_update) {
            if (since == -1 && updated(id))
                since = ms_since_start();
            else if (since >= 0 && ms_since_start() >= since + REPLUG_BACK_MS) {
                simhid::replug(id);
                since = -2;
            } else if (since >= 0 && ms_since_start() >= since + REPLUG_GONE_MS && simhid::lens(id) != nullptr)
                simhid::unplug(id);
        }
        // Armed at the connect: its blocks come 11 ms later at the earliest.
        for (auto &[id, block] : unplugged_at_block) {
            bool connected = false;
            simhid::with_lens(id, [&connected](vlens::VirtualLens &lens) { connected = lens.connected(); });
            if (block >= 0 && connected) {
                simhid::unplug_after_writes(id, PACKETS_PER_BLOCK * (block + 1));
                block = -1;
            }
        }
        for (auto &[id, other] : leaving_after_update) {
            if (other != 0 && updated(other)) {
                simhid::unplug(id);
                other = 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct ScriptedLenses {
    ScriptedLenses()
    {
        const char *delay = std::getenv("BRIMLOCK_TEST_DELAY_MS");
        const int delay_ms = delay ? std::atoi(delay) : 3;
        if (const char *lock_dir = std::getenv("BRIMLOCK_TEST_LOCK_DIR"))
            SingleCopyLock::keep_in(QString::fromLocal8Bit(lock_dir));
        if (const char *lenses = std::getenv("BRIMLOCK_TEST_LENSES")) {
            std::pair<int, int> replaced{0, 0};
            for (const std::string &spec : split(lenses, ';'))
                plug_lens(spec, delay_ms, &replaced);
        }
        if (!silenced_after_update.empty() || !leaving_after_update.empty() || !unplugged_at_block.empty()
            || !arriving.empty() || !replugged_after_update.empty())
            watcher = std::thread(silence_updated_lenses);
    }
    ~ScriptedLenses()
    {
        watch_stop.store(true);
        if (watcher.joinable())
            watcher.join();
        write_lens_states();
        write_early_exits();
        FILE *out = report_file("BRIMLOCK_TEST_TRAFFIC");
        if (out == nullptr)
            return;
        for (const simhid::Call &call : simhid::calls_of("hid_write"))
            std::fprintf(out, "%d %02x %.2f\n", call.device, call.data.size() > 1 ? call.data[1] : 0, call.t_ms);
        std::fclose(out);
    }

    // The file a test named in the variable, open for writing; null when
    // it named none.
    static FILE *report_file(const char *variable)
    {
        const char *path = std::getenv(variable);
        return path ? std::fopen(path, "w") : nullptr;
    }

    // How often the HID library was let go while a handle was still open.
    static void write_early_exits()
    {
        FILE *out = report_file("BRIMLOCK_TEST_EARLY_EXITS");
        if (out == nullptr)
            return;
        int early = 0;
        for (const simhid::Call &call : simhid::calls_of("hid_exit"))
            early += call.result > 0 ? 1 : 0;
        std::fprintf(out, "%d\n", early);
        std::fclose(out);
    }

    static void write_lens_states()
    {
        FILE *out = report_file("BRIMLOCK_TEST_LENS_STATE");
        if (out == nullptr)
            return;
        for (int id = 1; simhid::lens_any(id) != nullptr; ++id) {
            simhid::with_lens(id, [out, id](vlens::VirtualLens &lens) {
                const QByteArray payload(reinterpret_cast<const char *>(lens.payload().data()),
                                         qsizetype(lens.payload().size()));
                std::fprintf(out, "%d %s %d %zu\n", id,
                             QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex().constData(),
                             lens.blocks_received(), lens.violations().size());
            });
        }
        std::fclose(out);
    }

    std::thread watcher;
};

const ScriptedLenses scripted;

} // namespace
