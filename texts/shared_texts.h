// The language-pair type and the texts that both front ends show: the
// window and the terminal commands. Each front end keeps its own texts
// beside it (app/texts.h, terminal/terminal_texts.h).
#pragma once

#include <QLocale>
#include <QString>

struct LangText {
    const char *en;
    const char *zh;
};

inline QString pick(const LangText &t, bool english)
{
    return QString::fromUtf8(english ? t.en : t.zh);
}

// Chinese for a Chinese system, English for every other language.
inline bool system_language_is_english()
{
    return QLocale::system().language() != QLocale::Chinese;
}

namespace texts {

// The outcome of an update: the window's result line after a transfer, and
// the terminal's line with the lens's last word.
inline constexpr LangText update_ok{"Updated successfully", "升级完成"};
inline constexpr LangText update_failed{"Updated failed", "升级失败"};

// Why the system may not suspend, shut down or end the session during a
// transfer, as the desktop shows it.
inline constexpr LangText suspend_why{"Updating the lens firmware", "正在更新镜头固件"};

} // namespace texts
