// What the terminal commands tell a person, in English and Chinese, chosen
// as the window chooses. JSON output keeps the English texts, so that
// scripts read the same words on every system.
#pragma once

#include "shared_texts.h"

#include <QString>

// Chosen once, like the window's language.
inline bool terminal_is_english()
{
    // Looked up on the first call and kept until the program ends, so a later change of the
    // system's language is not noticed. The language initialises such a static once even when
    // several threads call at the same time, as the lens threads and the teller's may.
    static const bool english = system_language_is_english();
    return english;
}

// The text in the terminal's language.
inline QString local(const LangText &t)
{
    // For a person's eyes only; a text meant for JSON is picked in English instead, or carried
    // both ways in a Told.
    return pick(t, terminal_is_english());
}

// A message both ways: in English for JSON, in the terminal's language for
// a person.
struct Told {
    // Turn::text() tests this half for emptiness to decide whether there is a detail to fill in,
    // so it has to be set even when only the local half will be shown.
    QString english;
    // When made by told(), this equals the English half on an English system.
    QString local;
};

// The message with its %1, %2, ... filled in.
template<typename... Args>
Told told(const LangText &t, const Args &...args)
{
    // QString has no arg() without arguments, so that case must be dropped at compile time.
    // Several strings are filled in one pass: a product named "X%2" stays as it is, where chained
    // calls would replace the %2 inside it. Turn numbers into strings before passing more than one
    // value, because in arg(5, 10) the 10 is a field width.
    if constexpr (sizeof...(Args) == 0)
        return {pick(t, true), local(t)};
    else
        return {pick(t, true).arg(args...), local(t).arg(args...)};
}

namespace terminal_texts {

// --help.
inline constexpr LangText description{
    "Updates the firmware of a VORDANE Halvex-40 lens over USB. Without options it opens its window.\n"
    "\n"
    "From a terminal (no display needed):\n"
    "  brimlock --history [--serial S] [--since DATE] [--limit N] [--json | --csv]\n"
    "  brimlock --list [--json]\n"
    "  brimlock --check [--serial S] [--json]\n"
    "  brimlock --update [--serial S] [--yes] [--reinstall] [--json]\n"
    "  brimlock --update --all [--yes] [--reinstall] [--json]\n"
    "  brimlock --watch [--yes] [--reinstall] [--json]\n"
    "\n"
    "Exit status of --list, --check and --update:\n"
    "  0  updated and confirmed, or nothing to do\n"
    "  1  the update failed or could not be confirmed (--list: the list was not printed)\n"
    "  2  usage error (also: no terminal and no --yes)\n"
    "  3  no matching lens, or it cannot be opened or read, or no package for it\n"
    "  4  the lens holds newer firmware\n"
    "  5  another copy of Brimlock is running\n"
    "  6  the question was not answered yes; nothing was written\n"
    "  7  several lenses are attached: choose one with --serial (or two give its serial)\n"
    "  8  --check: an update is waiting (nothing was written)\n"
    "With --all, the worst of the lenses' outcomes: 1 before 3 before 4 before 0\n"
    "(0: every lens updated or nothing to do). --check without --serial checks\n"
    "every attached lens: 8 when one has an update waiting, else 7 (two give one\n"
    "serial) before 3 before 4 before 0.\n"
    "--history: 0, or 1 when the history could not be read or printed; 2 for usage.\n"
    "With --watch: 1 when a lens's write failed or was not confirmed (and the lens was not\n"
    "updated when plugged in again), else 0; 2, 5 and 6 as above; 3 when the USB HID\n"
    "library cannot start.",
    "通过 USB 更新 VORDANE Halvex-40 镜头的固件。不带选项时打开窗口。\n"
    "\n"
    "在终端中（无需显示器）：\n"
    "  brimlock --history [--serial S] [--since DATE] [--limit N] [--json | --csv]\n"
    "  brimlock --list [--json]\n"
    "  brimlock --check [--serial S] [--json]\n"
    "  brimlock --update [--serial S] [--yes] [--reinstall] [--json]\n"
    "  brimlock --update --all [--yes] [--reinstall] [--json]\n"
    "  brimlock --watch [--yes] [--reinstall] [--json]\n"
    "\n"
    "--list、--check 和 --update 的退出状态：\n"
    "  0  已更新并确认，或无须更新\n"
    "  1  更新失败或无法确认（--list：列表未能输出）\n"
    "  2  用法错误（也包括：没有终端也没有 --yes）\n"
    "  3  没有相符的镜头，或无法打开或读取它，或没有适用的固件包\n"
    "  4  镜头的固件比固件包新\n"
    "  5  另一个 Brimlock 正在运行\n"
    "  6  未回答 yes 或 是，未写入任何内容\n"
    "  7  连接了多个镜头：请用 --serial 选择一个（或有两个镜头的序列号相同）\n"
    "  8  --check：有可用更新（未写入任何内容）\n"
    "使用 --all 时为各镜头结果中最差的一个：1 先于 3 先于 4 先于 0\n"
    "（0：每个镜头都已更新或无须更新）。--check 不带 --serial 时检查所有已连接的镜头：\n"
    "有镜头可更新时为 8，否则 7（两个镜头序列号相同）先于 3 先于 4 先于 0。\n"
    "--history：0，无法读取或输出更新记录时为 1；用法错误为 2。\n"
    "使用 --watch 时：有镜头写入失败或未能确认（且重新插入后未更新）为 1，否则为 0；\n"
    "2、5 和 6 同上；USB HID 库无法启动时为 3。"};
inline constexpr LangText option_history{"Print the updates made on this account, newest first.",
                                         "输出本账户做过的更新，最新的在前。"};
// Firmware, package and state are columns of the table, titled by list_firmware, list_package and
// list_state; a change to the columns changes this sentence too.
inline constexpr LangText option_list{
    "List the attached lenses: firmware, the package carried for each, and whether an update is offered; with "
    "no lens, the packages carried.",
    "列出已连接的镜头：固件、为其携带的固件包以及是否可以更新；没有镜头时列出携带的固件包。"};
// The question meant here is take_off followed by update_now; --yes answers it beforehand.
inline constexpr LangText option_update{"Update the attached lens (asks first whether it is off the camera).",
                                        "更新已连接的镜头（先询问镜头是否已从相机上拆下）。"};
// The option has two meanings: it picks one attached lens for --update and --check, but filters
// the records for --history, where the lens need not be attached.
inline constexpr LangText option_serial{
    "With --update or --check: the lens with this serial number. With --history: that lens's updates.",
    "与 --update 或 --check 一起：序列号为此的镜头。与 --history 一起：该镜头的更新。"};
// Because nothing is written, a waiting update ends with exit status 8 and not 0, which a script
// could take for "nothing to do".
inline constexpr LangText option_check{
    "Say whether an update is waiting for the attached lens (each one, without --serial); writes nothing.",
    "说明已连接的镜头是否有可用更新（不带 --serial 时逐个检查）；不写入任何内容。"};
// The two forms shown here are repeated in since_not_a_date; keep both texts alike when the
// accepted forms change.
inline constexpr LangText option_since{
    "With --history: the updates started from DATE on (2027-01-05, or 2027-01-05T10:12, local time).",
    "与 --history 一起：从 DATE 起开始的更新（2027-01-05 或 2027-01-05T10:12，本地时间）。"};
inline constexpr LangText option_limit{"With --history: the newest N updates.", "与 --history 一起：最新的 N 次更新。"};
inline constexpr LangText option_csv{"With --history: CSV for a spreadsheet (UTF-8, a header row).",
                                     "与 --history 一起：输出供电子表格使用的 CSV（UTF-8，带标题行）。"};
// This vouches for something the program asks a person about, the lens being off the camera.
// Without it and without a terminal, the command ends as a usage error, status 2.
inline constexpr LangText option_yes{"With --update or --watch: the lens is off the camera; do not ask (for scripts).",
                                     "与 --update 或 --watch 一起：镜头已从相机上拆下，不再询问（用于脚本）。"};
// Widens what is written by two states, UpToDate and Unreadable. Newer firmware is not among them:
// such a lens is left alone even with this option.
inline constexpr LangText option_reinstall{
    "With --update or --watch: also write a lens that holds the package's firmware, or whose firmware cannot be "
    "read.",
    "与 --update 或 --watch 一起：镜头已是固件包的固件或无法读取其固件时也写入。"};
// This is the Offered state; --reinstall, given as well, adds the lenses that hold the same
// firmware or cannot be read.
inline constexpr LangText option_all{
    "With --update: every attached lens with older firmware than its package, all at the same time.",
    "与 --update 一起：同时更新所有固件比其固件包旧的已连接镜头。"};
// The one question stands for lenses that are not plugged in yet, so it cannot name a lens as
// update_now does.
inline constexpr LangText option_watch{
    "Wait for lenses and write each one attached or plugged in, as --update --all would, several at once, until "
    "Ctrl+C (asks once first; --yes, --reinstall and --json go with it).",
    "等待镜头，按 --update --all 的规则写入每个已连接或插入的镜头，可同时写入多个，直到按 Ctrl+C（开始前询问一次；可与 "
    "--yes、--reinstall 和 --json 一起使用）。"};
// Two shapes, so a reader must know which command it called: a document is parsed whole, while an
// update's lines are parsed one at a time, such as its "summary" event.
inline constexpr LangText option_json{
    "With --history, --list or --check: one JSON document. With --update: one JSON object per line for each "
    "event.",
    "与 --history、--list 或 --check 一起：输出一个 JSON 文档。与 --update 一起：每个事件一行 JSON 对象。"};

// Usage errors.
inline constexpr LangText try_help{"Try 'brimlock --help' for more information.", "详情请运行 'brimlock --help'。"};
inline constexpr LangText one_command{"choose one of --history, --list, --check, --update and --watch.",
                                      "请在 --history、--list、--check、--update 和 --watch 中选择一个。"};
// The text brings the two dashes itself, so %1 is the bare name: "all" gives "--all goes with
// --update." In option_once, %1 is the option with its dashes.
inline constexpr LangText goes_with_update{"--%1 goes with --update.", "--%1 须与 --update 一起使用。"};
inline constexpr LangText not_with_watch{"--%1 does not go with --watch.", "--%1 不能与 --watch 一起使用。"};
inline constexpr LangText json_goes_with{"--json goes with --history, --list, --check or --update.",
                                         "--json 须与 --history、--list、--check 或 --update 一起使用。"};
inline constexpr LangText serial_goes_with{"--serial goes with --update, --check or --history.",
                                           "--serial 须与 --update、--check 或 --history 一起使用。"};
// Also takes the bare name, such as "since" or "limit".
inline constexpr LangText goes_with_history{"--%1 goes with --history.", "--%1 须与 --history 一起使用。"};
inline constexpr LangText csv_or_json{"--csv and --json do not go together.", "--csv 与 --json 不能一起使用。"};
// The value is quoted as it was typed, so that an empty one or a stray space can be seen.
inline constexpr LangText since_not_a_date{
    "--since needs a date (2027-01-05) or a date and time (2027-01-05T10:12), in local time, not '%1'.",
    "--since 需要日期（2027-01-05）或日期和时间（2027-01-05T10:12，本地时间），而不是 '%1'。"};
// Zero is refused along with negative numbers and words: "from 1 on" is part of the rule.
inline constexpr LangText limit_not_a_number{"--limit needs a whole number from 1 on, not '%1'.",
                                             "--limit 需要一个不小于 1 的整数，而不是 '%1'。"};
inline constexpr LangText no_command{"no command given.", "未给出命令。"};
inline constexpr LangText serial_once{"--serial names one lens.", "--serial 只能指定一个镜头。"};
// %1 the option.
inline constexpr LangText option_once{"%1 is given once.", "%1 只能给出一次。"};
// One names a single lens and the other takes each attached one, so together they would contradict
// each other.
inline constexpr LangText serial_with_all{"--serial and --all do not go together.",
                                          "--serial 与 --all 不能一起使用。"};
// A lens that gives no serial number is held with an empty one, so an empty value could not name a
// lens.
inline constexpr LangText serial_empty{"--serial needs a serial number.", "--serial 需要一个序列号。"};
inline constexpr LangText unexpected_argument{"unexpected argument '%1'.", "多余的参数 '%1'。"};

// --history.
inline constexpr LangText history_not_read{"the update history %1 is not read (%2)", "未读取更新记录 %1（%2）"};
inline constexpr LangText no_updates{"No updates recorded.", "没有更新记录。"};
// With --serial, --since or --limit, when the history has updates but none
// of those asked for.
inline constexpr LangText no_matching_updates{"No recorded update matches.", "没有相符的更新记录。"};
inline constexpr LangText history_started{"Started", "开始时间"};
inline constexpr LangText history_lens{"Lens", "镜头"};
inline constexpr LangText history_serial{"Serial", "序列号"};
// The right-hand side is the package's firmware, not what the lens reported afterwards; whether
// the lens was seen to hold it is told under history_confirmed.
inline constexpr LangText history_firmware{"Firmware before → package", "原固件 → 固件包"};
inline constexpr LangText history_result{"Result", "结果"};
inline constexpr LangText history_confirmed{"Confirmed", "已确认"};
inline constexpr LangText history_duration{"Duration", "用时"};
inline constexpr LangText unfinished{"unfinished", "未完成"};
inline constexpr LangText confirmed_yes{"yes", "是"};
// %1 says why the new firmware was not confirmed. This is not the same as a failed write: the
// transfer may have ended well and the lens not come back.
inline constexpr LangText confirmed_no{"no (%1)", "否（%1）"};
// This note and the two after it say that the history shown is incomplete: lines left out as
// unreadable, a file read only from near its end, or older jobs dropped. None of them means that
// the history as a whole could not be read.
inline constexpr LangText lines_skipped{"%1 unreadable line(s) skipped", "跳过了 %1 行无法读取的内容"};
inline constexpr LangText only_last_read{"only the last %1 MiB read", "只读取了最后 %1 MiB"};
inline constexpr LangText jobs_not_shown{"%1 older job(s) not shown", "未显示 %1 次较早的更新"};

// --list.
inline constexpr LangText list_product{"PRODUCT", "产品"};
inline constexpr LangText list_serial{"SERIAL", "序列号"};
inline constexpr LangText list_firmware{"FIRMWARE", "固件"};
inline constexpr LangText list_package{"PACKAGE", "固件包"};
inline constexpr LangText list_state{"STATE", "状态"};
inline constexpr LangText no_lens_attached{"No lens is attached.", "未连接镜头。"};
// Heads the packages when no lens is attached, so that the list still says what the program could
// write.
inline constexpr LangText packages_carried{"Packages carried:", "携带的固件包："};

// A lens's state, and why its firmware could not be read.
inline constexpr LangText state_offered{"update offered", "可以更新"};
inline constexpr LangText state_up_to_date{"up to date", "已是最新"};
inline constexpr LangText state_newer{"holds newer firmware", "固件较新"};
// Such a lens cannot be updated by this program at all, with or without --reinstall, as there is
// nothing to write to it.
inline constexpr LangText state_no_package{"no package for this product", "没有此产品的固件包"};
// %1 takes one of the query texts below in the same language, which is why those are phrases
// without a capital or a full stop: query code -3 gives "not readable: it did not answer".
inline constexpr LangText state_unreadable{"not readable: %1", "无法读取：%1"};
// %1 is the error kept with the lens when opening it failed; it is filled in unchanged in both
// languages.
inline constexpr LangText state_cannot_open{"cannot be opened: %1 (see man brimlock)", "无法打开：%1（见 man brimlock）"};
inline constexpr LangText query_no_stamp{"it gave no valid firmware stamp", "未给出有效的固件时间戳"};
// The codes run downwards in the order of these texts: 0 for no valid stamp, then -1 here, -2 for
// reading, -3 for silence and -4 for a garbled answer. Keep them in step with query_failure().
inline constexpr LangText query_write{"writing to it failed", "写入失败"};
inline constexpr LangText query_read{"reading from it failed", "读取失败"};
inline constexpr LangText query_silent{"it did not answer", "没有应答"};
inline constexpr LangText query_garbled{"its answer was garbled", "应答有误"};
inline constexpr LangText query_error{"error %1", "错误 %1"};
// With this as its failure, a LensSurvey has no packages loaded and must not be asked for lenses.
inline constexpr LangText hid_cannot_start{"the USB HID library could not start", "USB HID 库无法启动"};
// Another copy holds the one-copy lock: what it is (%1 its process id),
// then what to do; the last when its note could not be read.
inline constexpr LangText window_open{"Brimlock's window is open (process %1); close it, then try again",
                                      "Brimlock 窗口已打开（进程 %1），请关闭后重试"};
inline constexpr LangText other_update{"another Brimlock update is running (process %1); try again when it has ended",
                                       "另一个 Brimlock 更新正在运行（进程 %1），请在其结束后重试"};
inline constexpr LangText other_list{"Brimlock is listing the lenses (process %1); try again when it has ended",
                                     "Brimlock 正在列出镜头（进程 %1），请在其结束后重试"};
// It has no %1, because told() is called without arguments for it and a marker would be shown as
// it stands.
inline constexpr LangText other_copy{
    "another copy of Brimlock is running (a window or an update); try again when it has ended",
    "另一个 Brimlock 正在运行（窗口或更新），请在其结束后重试"};

// --update: choosing the lens.
inline constexpr LangText no_lens{"no lens is attached", "未连接镜头"};
// %1 is the count and %2 the serials to choose from, so that the person can repeat the command
// without listing the lenses first.
inline constexpr LangText choose_serial{"%1 lenses are attached; choose one with --serial: %2",
                                        "已连接 %1 个镜头，请用 --serial 选择一个：%2"};
// Names the attached serials as well, which shows a mistyped number at once.
inline constexpr LangText no_such_serial{"no attached lens has serial %1 (attached: %2)",
                                         "没有序列号为 %1 的镜头（已连接：%2）"};
// %1 how many attached lenses give no serial number.
inline constexpr LangText no_serial_twice{"%1 attached lenses give no serial number; leave only one of them plugged in",
                                          "%1 个已连接的镜头都没有序列号，请只保留其中一个"};
// A serial number cannot tell these lenses apart, so --serial is no way out and the advice is to
// unplug.
inline constexpr LangText serial_twice{"%1 attached lenses have serial %2; leave only one of them plugged in",
                                       "%1 个已连接的镜头序列号都是 %2，请只保留其中一个"};
// Not an error: the lens is UpToDate and the command ends with status 0.
inline constexpr LangText nothing_to_do{
    "the lens already holds the package's firmware %1; nothing to do (--reinstall writes it again)",
    "镜头已是固件包的固件 %1，无须更新（--reinstall 可再次写入）"};
// The sentence runs on into %1, so that takes a phrase such as "not readable: it did not answer".
// The Chinese leaves no space before it for the same reason.
inline constexpr LangText firmware_unreadable{"the lens's firmware is %1; --reinstall writes the package anyway",
                                              "镜头的固件%1；--reinstall 仍可写入固件包"};
// Unlike the two texts above, this offers no --reinstall, since that option does not lift the
// refusal to write over newer firmware.
inline constexpr LangText lens_newer{"the lens holds firmware %1, newer than the package's %2; it is not written",
                                     "镜头的固件 %1 比固件包的 %2 更新，不写入"};
inline constexpr LangText no_package_for{"Brimlock carries no package for %1", "Brimlock 没有 %1 的固件包"};
inline constexpr LangText lens_is{"the lens %1", "镜头%1"};
// Without a terminal nobody can answer, and going on unasked could write a lens that is still on
// the camera.
inline constexpr LangText no_terminal{
    "there is no terminal to ask whether the lens is off the camera; --yes answers that for a script",
    "没有终端可以询问镜头是否已从相机上拆下；脚本请用 --yes"};

// --update: the question. Its first line is the window's start-up notice.
inline constexpr LangText take_off{"Ensure the lens is removed from the camera before updating.",
                                   "请确保镜头已经从相机上拆下，再连接USB线"};
// Ends in a space and no newline, so the answer is typed on the same line. The Chinese names both
// accepted answers and has to agree with answer_yes and answer_yes_zh.
inline constexpr LangText update_now{"Update %1 (serial %2) now? Type yes to go on: ",
                                     "现在更新 %1（序列号 %2）吗？输入 yes 或 是 继续: "};
// The answers that go on: yes in any language, 是 where the question is
// asked in Chinese.
inline constexpr const char *answer_yes = "yes";
// Plain bytes and not a LangText, because where the question is in Chinese this counts beside
// "yes" and does not replace it.
inline constexpr const char *answer_yes_zh = "是";
inline constexpr LangText declined{"not answered yes; nothing was written", "未回答 yes 或 是，未写入任何内容"};
// The lenses can be swapped while the question waits. The answer was given for the lens named in
// it, so a different one found afterwards must not be written.
inline constexpr LangText lens_changed{"the lens changed while the question was open; nothing was written",
                                       "询问期间镜头有变化，未写入任何内容"};

// --update: the transfer.
inline constexpr LangText not_readied{"the package for %1 could not be readied", "无法准备 %1 的固件包"};
// "Nothing was written" matters here: the lens still holds its old firmware and works as before,
// unlike after update_failed_advice.
inline constexpr LangText cannot_open_for_update{"the lens could not be opened for the update; nothing was written",
                                                 "无法为更新打开镜头，未写入任何内容"};
// The device opened for the update is another lens than the one chosen:
// %1 its product, %2 its serial number, %3 the chosen lens's serial.
inline constexpr LangText other_lens{
    "another lens (%1, serial %2) was found where lens %3 was; nothing was written",
    "在镜头 %3 的位置发现了另一个镜头（%1，序列号 %2），未写入任何内容"};
// For a transfer that had begun, after which the firmware may be incomplete. The text puts a full
// stop after %1, so that comes without one; %2 stands as a sentence of its own and tells the next
// step.
inline constexpr LangText update_failed_advice{
    "the update failed: %1. The lens may not work until it is updated. %2",
    "更新失败：%1。重新更新之前镜头可能无法正常工作。%2"};
// How the terminal starts the update again, in the explanation's next step.
// %1 the options that write the same lens again, each after a space.
inline constexpr LangText run_update{"run brimlock --update%1", "运行 brimlock --update%1"};
// ... for a lens without a serial number among several, reinstalled: --all
// --reinstall would write every other lens of that firmware again too.
inline constexpr LangText run_update_alone{"unplug the other lenses, then run brimlock --update%1",
                                           "拔下其他镜头，然后运行 brimlock --update%1"};
// ... in a watch, which writes a lens again when it is plugged in again.
inline constexpr LangText replug_to_retry{"Unplug it and plug it in again to have it written again.",
                                          "拔下后重新插入即可再次写入。"};
// Complete as it stands, with the program's name and its own line breaks; the first one keeps it
// off a line that the progress may have left open.
inline constexpr LangText writing_notice{
    "\nbrimlock: the lens is being written; the update goes on, and the program ends when it has finished\n",
    "\nbrimlock: 正在写入镜头；更新继续进行，结束后程序退出\n"};
// By now the writing is over and only the reading back is left, so the wait it announces is short.
inline constexpr LangText confirming_notice{
    "\nbrimlock: the lens is being read again to confirm the update; the program ends within seconds\n",
    "\nbrimlock: 正在重新读取镜头以确认更新；程序将在几秒内退出\n"};
// Failing to note that it was told errs towards telling twice, so an interrupted update is not
// lost from sight.
inline constexpr LangText interrupted_not_recorded{
    "brimlock: the interrupted update could not be recorded as told; it will be told again\n",
    "brimlock: 无法记录已告知的中断更新，下次还会告知\n"};

// --update: the confirmation.
inline constexpr LangText lens_updated{"The lens is updated.", "镜头已更新。"};
// %1 is what the lens reports and %2 what it should report; swapped, they would tell the opposite
// story.
inline constexpr LangText other_firmware{"the lens reports firmware %1 after the update, not the package's %2",
                                         "更新后镜头报告的固件是 %1，而不是固件包的 %2"};
// The lens is looked for by its serial number after the write. With two giving the same one, the
// new firmware on either proves nothing about the lens that was written, so no confirmation is
// given.
inline constexpr LangText same_serial_again{
    "%1 lenses now give serial %2, so which one took the update cannot be told; leave only it plugged in and run "
    "brimlock --list",
    "现在有 %1 个镜头的序列号是 %2，无法确定哪一个已更新；请只保留它并运行 brimlock --list"};
// This does not say that the update failed: the lens just was not seen again in time. Listing it
// after replugging shows which firmware it holds.
inline constexpr LangText not_back{
    "the lens did not come back within %1 s, so its new firmware is not confirmed; unplug it, plug it in again and "
    "run brimlock --list",
    "镜头在 %1 秒内没有重新出现，新固件未能确认；请拔下后重新插入并运行 brimlock --list"};

// What an update tells as it goes.
inline constexpr LangText last_not_finished{
    "The last update did not finish (%1, serial %2, %3). The lens may not work until it is updated.",
    "上次更新未完成（%1，序列号 %2，%3）。重新更新之前镜头可能无法正常工作。"};
// Padded so that its value starts under that of package_line: "Lens:" with four spaces and
// "Package:" with one both take 9 columns. In Chinese the two spaces make up for one wide
// character, 8 columns each.
inline constexpr LangText lens_line{"Lens:    %1, serial %2, firmware %3", "镜头：  %1，序列号 %2，固件 %3"};
// Fits where a firmware would stand in lens_line, %1 being the reason: "firmware unknown (it did
// not answer)".
inline constexpr LangText firmware_unknown{"unknown (%1)", "未知（%1）"};
inline constexpr LangText package_line{"Package: %1 (firmware %2)", "固件包：%1（固件 %2）"};
// The warning reaches past the last block, since the lens still has to finish on its own.
inline constexpr LangText writing{"Writing the lens. Keep it connected until Brimlock says that it has finished.",
                                  "正在写入镜头。在 Brimlock 提示完成之前请保持连接。"};
inline constexpr LangText blocks{"blocks", "块"};
// After the last block, while the lens finishes (about a second and a half).
inline constexpr LangText finishing{"The lens is finishing; keep it connected.", "镜头正在完成更新，请保持连接。"};
// %1 is the longest wait, as in not_back, which is told once it has run out.
inline constexpr LangText reading_again{"Reading the lens again once it is back (at most %1 s)...",
                                        "镜头重新出现后将再次读取（最多 %1 秒）..."};
// May be told only after the lens has been read again; the end of the transfer alone does not bear
// out "Confirmed".
inline constexpr LangText now_holds{"Confirmed: the lens now holds firmware %1.", "已确认：镜头现在的固件是 %1。"};
// Once, as the job begins, for a person to quote to support: %1 the job's
// id in the update history, %2 the local time.
inline constexpr LangText job_started{"Job %1 started %2", "任务 %1 开始于 %2"};

// --check: one line a lens; %1 its serial, %2 whether an update waits and
// why not.
inline constexpr LangText check_lens{"Serial %1: %2", "序列号 %1：%2"};
// %1 the product of a lens that gives no serial number, %2 as above.
inline constexpr LangText check_lens_no_serial{"%1 without a serial number: %2", "%1（无序列号）：%2"};
// %1 the lens's firmware, %2 the package's.
inline constexpr LangText update_waiting{"an update is waiting: firmware %1 → %2", "有可用更新：固件 %1 → %2"};
// %1 is the stamp read back. The lens did return and answer, which sets this apart from not_back.
inline constexpr LangText came_back_other{"The lens came back holding firmware %1, not the package's.",
                                          "镜头重新出现，固件是 %1，不是固件包的固件。"};

} // namespace terminal_texts
