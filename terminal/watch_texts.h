// What brimlock --watch says to people, in English and Chinese. JSON gives
// the English texts.
#pragma once

#include "shared_texts.h"

namespace watch_texts {

// %1 the packages carried, each with its firmware.
inline constexpr LangText rule{
    "Watching for lenses: every lens attached now or plugged in from now on whose firmware is older than its "
    "package is written with it, without another question (%1).",
    "正在等待镜头：现在已连接或从现在起插入的每个镜头，如果固件比其固件包旧，都将用固件包写入，不再询问（%1）。"};
inline constexpr LangText rule_reinstall{
    "Watching for lenses: every lens attached now or plugged in from now on whose firmware is older than its "
    "package, the same or cannot be read is written with it, without another question (%1).",
    "正在等待镜头：现在已连接或从现在起插入的每个镜头，如果固件比其固件包旧、相同或无法读取，都将用固件包写入，不再询问"
    "（%1）。"};
inline constexpr LangText take_off{"Ensure each lens is removed from the camera before it is plugged in.",
                                   "请确保每个镜头在插入前已从相机上拆下。"};
inline constexpr LangText question{"Write every such lens from now on? Type yes to go on: ",
                                   "从现在起写入每个这样的镜头吗？输入 yes 或 是 继续: "};
inline constexpr LangText waiting{"Waiting for lenses. Ctrl+C ends the watch; a lens being written is finished first.",
                                  "正在等待镜头。按 Ctrl+C 结束等待；正在写入的镜头会先写完。"};
// A lens that is not written: %1 its product, %2 its firmware, %3 why not.
inline constexpr LangText seen{"%1, firmware %2: %3", "%1，固件 %2：%3"};
inline constexpr LangText already_updated{"not written again: updated in this watch", "不再写入：本次等待中已更新"};
// After a lens's last line, once it is confirmed.
inline constexpr LangText may_unplug{"You may unplug it now.", "现在可以拔下。"};
inline constexpr LangText none_plugged{"No lens was plugged in.", "没有插入镜头。"};

} // namespace watch_texts
