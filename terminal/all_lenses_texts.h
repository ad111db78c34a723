// What brimlock --update --all says to people, in English and Chinese.
// JSON gives the English texts.
#pragma once

#include "shared_texts.h"

namespace all_lenses_texts {

// Before the question: %1 the serial numbers, one after another.
inline constexpr LangText to_write{"To be written at the same time: %1", "将同时写入：%1"};
// %1 a serial number, %2 its outcome: why it is not written.
inline constexpr LangText not_to_write{"Serial %1: %2", "序列号 %1：%2"};
inline constexpr LangText take_off{"Ensure the lenses are removed from the camera before updating.",
                                   "请确保镜头已经从相机上拆下，再进行更新。"};
// %1 the serial numbers of the lenses to be written.
inline constexpr LangText question{"Update these lenses now (%1)? Type yes to go on: ",
                                   "现在更新这些镜头（%1）吗？输入 yes 或 是 继续: "};
// In brackets before each line of a lens that gives no serial number.
inline constexpr LangText no_serial{"no serial", "无序列号"};
// The last progress line when more lenses are written than the terminal
// shows lines; %1 how many more.
inline constexpr LangText more_written{"... and %1 more lenses being written", "……另有 %1 个镜头正在写入"};

// Each lens's outcome, in the summary and where it comes.
inline constexpr LangText updated{"updated", "已更新"};
inline constexpr LangText failed{"failed: %1", "失败：%1"};
inline constexpr LangText not_confirmed{"written, not confirmed", "已写入，未确认"};
inline constexpr LangText not_opened{"not written: it could not be opened", "未写入：无法打开"};
inline constexpr LangText other_lens{"not written: another lens was found in its place", "未写入：其位置上是另一个镜头"};
inline constexpr LangText skipped{"not written: %1", "未写入：%1"};
inline constexpr LangText same_serial{"not written: %1 attached lenses give this serial",
                                      "未写入：%1 个已连接的镜头使用此序列号"};
inline constexpr LangText unplugged{"not written: unplugged before its turn", "未写入：轮到之前已拔下"};
inline constexpr LangText changed{"not written: changed before its turn", "未写入：轮到之前已改变"};
inline constexpr LangText stopped{"not written: stopped by a signal", "未写入：运行已被信号停止"};

inline constexpr LangText summary{"Summary:", "汇总："};
inline constexpr LangText serial_column{"SERIAL", "序列号"};
inline constexpr LangText firmware_column{"FIRMWARE", "固件"};
inline constexpr LangText outcome_column{"OUTCOME", "结果"};
// The firmware after the run of a lens that is no longer attached.
inline constexpr LangText firmware_unknown{"unknown", "未知"};
// The command's last line: lenses updated, lenses attached.
inline constexpr LangText updated_count{"%1 of %2 lenses updated.", "%2 个镜头中已更新 %1 个。"};

} // namespace all_lenses_texts
