// Every text the windows show, in English and Chinese. The language is
// chosen once at start; each use picks its text with pick(). The type and
// the texts that the terminal shows too are in shared_texts.h.
#pragma once

#include "shared_texts.h"

namespace texts {

inline constexpr LangText window_title{"Halvex-40 FM Updater ", "Halvex-40 更新程序"};
inline constexpr LangText device_caption{"Device Infor:", "设备信息"};
inline constexpr LangText firmware_caption{"Firmware Infor:", "固件信息"};
inline constexpr LangText not_connected{"Not connnect", "未连接"};
inline constexpr LangText not_specified{"Not specified", "未指定"};
inline constexpr LangText url_caption{"Please Get latest updates at:", "请从VORDANE官网获取最新固件:"};
inline constexpr LangText update{"Update", "更新(U)"};
inline constexpr LangText no_need{"NoNeed", "无须更新"};
inline constexpr LangText about{"About", "关于(A)"};
inline constexpr LangText connect_lens_first{"Connect LENS First", "请先连接镜头"};
// Names for screen readers of the parts that show no caption.
inline constexpr LangText progress_name{"Update progress", "更新进度"};
inline constexpr LangText guide_name{"Update steps", "升级步骤"};
inline constexpr int caption_width_en = 90;
inline constexpr int caption_width_zh = 60;

inline constexpr LangText guide{
    "1. Turn off the camera, remove the battery.\r\n"
    "2. Detach the lens from camera.\r\n"
    "3. Open the update software.\r\n"
    "4. Connect the lens to the computer with USB cable.\r\n"
    "5. Click [Start] to update the firmware.\r\n"
    "6. Please waiting for upgrading finished.\r\n"
    "7. Disconnect the lens and USB cable.\r\n"
    "8. Attached Lens to camera.\r\n",
    "1、关闭相机电源，并从相机上取下镜头;\r\n"
    "2、打开更新软件;\r\n"
    "3、通过USB线将镜头连接到电脑;\r\n"
    "4、点击\"更新(U)\"开始固件更新;\r\n"
    "5、更新过程中，升级界面将提示更新进度，请等待更新完成;\r\n"
    "6、断开镜头与USB线的连接;\r\n"};

inline constexpr LangText startup_notice{
    "Ensure the lens is removed from the camera before updating.\r\n"
    "Please follow Steps 1-8 as below for Lens Firmware Update.",
    "请确保镜头已经从相机上拆下，再连接USB线\r\n\r\n"
    "更新完成后，请务必断开USB线与镜头的连接，然后重新装入"};

// The HID library could not start; the same in both languages.
inline constexpr const char *usb_err_title = "Err";
inline constexpr const char *usb_err_text = "USB ERR!";

// Refusals of the Update flow.
inline constexpr LangText warning_title{"Warning", "警告"};
inline constexpr LangText error_title{"err", "错误"};
inline constexpr LangText device_not_found{"DEVICE NOT FOUND!", "设备未连接!"};
inline constexpr LangText no_firmware{"No firmware selected!", "未选择固件!"};
inline constexpr LangText file_too_large{"File is too large!", "文件过大!"};
inline constexpr LangText file_not_supported{"File is not supported!", "文件不支持!"};
inline constexpr LangText check_usb{"Check USB connect!", "请检查USB链接!"};
// The device opened for the update is not the lens that was identified
// there: %1 its product, %2 its serial number.
inline constexpr LangText other_lens{
    "Another lens is connected now (%1, serial %2). Nothing was written. Check the lens, then press Update again.",
    "现在连接的是另一个镜头（%1，序列号 %2），未写入任何内容。请确认镜头，然后再次点击「更新(U)」。"};

// The result line during a transfer; its outcome is in shared_texts.h.
inline constexpr LangText updating{"Updating", "升级中"};
// Only after a close asked for during a transfer: the window stays until
// the job has ended. %1 is the line's own text.
inline constexpr LangText closes_after_update{"%1 – closes when the update has finished", "%1，更新结束后关闭"};
// ... and after a failure it stays on, so that the user can read it.
inline constexpr LangText failed_window_stays{"Updated failed – the window stays open for you to read",
                                              "升级失败，窗口保留以便查看"};

// How the window starts an update again, for the line that explains a
// failure (job/failure_explanation.h).
inline constexpr LangText press_update{"press Update", "点击「更新(U)」"};

// A lens that is listed but cannot be opened: %1 is the system's reason.
// The rest is short enough to show whole on the result line in either
// language; a long reason gives way in its middle.
inline constexpr LangText open_hint{"Lens found, can't open: %1 (man brimlock)", "镜头已连接但无法打开: %1 (见 man brimlock)"};

// A second copy refuses to start, saying what runs; the title is the
// window's. %1 is the running copy's process id.
inline constexpr LangText already_running{"Brimlock is already running. Please use the window that is open.",
                                          "Brimlock 已在运行，请使用已打开的窗口。"};
inline constexpr LangText update_running{
    "Brimlock is updating a lens in a terminal (process %1). Please start Brimlock again when the update has "
    "finished.",
    "Brimlock 正在终端中更新镜头（进程 %1）。请在更新结束后再启动 Brimlock。"};
inline constexpr LangText list_running{
    "Brimlock is listing the lenses in a terminal (process %1). Please start Brimlock again when it has finished.",
    "Brimlock 正在终端中列出镜头（进程 %1）。请在其结束后再启动 Brimlock。"};
// A copy whose note could not be read.
inline constexpr LangText copy_running{
    "Another copy of Brimlock is running. Please start Brimlock again when it has ended.",
    "另一个 Brimlock 正在运行。请在其结束后再启动 Brimlock。"};

// The engine's 2 MiB image area could not be had; the program ends.
inline constexpr LangText no_memory{"Not enough memory to start. Close other programs and try again.",
                                    "内存不足，无法启动。请关闭其他程序后重试。"};

// At start, when the history holds an update that a run left unfinished:
// the lens's product, its serial number and the local start time.
inline constexpr LangText interrupted_update{
    "The last update did not finish (%1, serial %2, %3). The lens may not work until it is updated. "
    "Connect it and press Update.",
    "上次升级未完成（%1，序列号 %2，%3）。重新升级之前镜头可能无法正常工作。请连接镜头并点击「更新(U)」。"};
// Several lenses written at once from a terminal and cut off together:
// %1 one line a lens, as interrupted_lens gives it.
inline constexpr LangText interrupted_updates{
    "The last updates of these lenses did not finish:\n%1\nThey may not work until they are updated. "
    "Connect each and press Update.",
    "以下镜头的上次升级未完成：\n%1\n重新升级之前这些镜头可能无法正常工作。请逐个连接并点击「更新(U)」。"};
inline constexpr LangText interrupted_lens{"%1, serial %2, %3", "%1，序列号 %2，%3"};

// On the line under the result during an update that no lock protects:
// the desktop would end the program, and the write with it, at a logout.
// Each line fits the window's width in either language.
inline constexpr LangText logout_not_blocked{
    "Logout is not blocked on this desktop:\nstay logged in until the update has finished.",
    "此桌面不会阻止注销：\n请在更新完成前保持登录。"};
// ... and where the system would not hold off sleep either.
inline constexpr LangText logout_and_sleep_not_blocked{
    "Logout and sleep are not blocked on this desktop:\nstay logged in until the update has finished.",
    "此桌面不会阻止注销和睡眠：\n请在更新完成前保持登录。"};

// On the line under the result: after the last block, while the lens
// takes in what it was sent ...
inline constexpr LangText lens_finishing{"The lens is finishing; keep it connected.", "镜头正在完成更新，请保持连接。"};
// ... and once it is back after "ok" with the firmware that was written.
inline constexpr LangText may_unplug{"The lens has its new firmware: you may unplug it now.",
                                     "镜头已是新固件，现在可以断开连接。"};

// The lens in the desktop's notification of the outcome.
inline constexpr LangText lens_and_serial{"%1, serial %2", "%1，序列号 %2"};

// About dialog.
inline constexpr LangText about_title{"About", "关于"};
inline constexpr LangText app_name{"VORDANE Fimrware Update Tool  Version: 1.2", "VORDANE 固件更新工具 版本: 1.2"};
inline constexpr const char *fw_log_heading = "FW log\r\n";

} // namespace texts
