// The maker's details shown in the main window and the About dialog.
// Kept here alone so that a rebrand touches one file.
#pragma once

#include "contrast.h"

#include <QPalette>
#include <QString>

namespace maker {

inline constexpr const char *web_address = "https://www.vordane.com";
inline constexpr const char *web_host = "www.vordane.com";
inline constexpr const char *company_en = "VORDANE Optics Co., Ltd.";
inline constexpr const char *company_zh = "沃丹光学有限公司";

// An anchor to the web site whose visible text is the host name,
// underlined and blue as a link reads on every light style. On a dark
// colour scheme's window #0000ff is all but invisible (1.8:1 on Breeze
// Dark): there the scheme's own link colour is taken, or a light blue
// where that does not read either (below 4.5:1).
inline QString link_html(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    QString color = QStringLiteral("#0000ff");
    if (window.lightnessF() < 0.5) {
        const QColor link = palette.color(QPalette::Link);
        color = contrast(link, window) >= 4.5 ? link.name() : QStringLiteral("#6fa8ff");
    }
    return QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline; color:%2;\">%3</span></a>")
        .arg(QString::fromUtf8(web_address), color, QString::fromUtf8(web_host));
}

} // namespace maker
