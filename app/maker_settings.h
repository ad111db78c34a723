// The maker's details shown in the main window and the About dialog.
// Kept here alone so that a rebrand touches one file.
#pragma once

#include <QString>

namespace maker {

inline constexpr const char *web_address = "https://www.vordane.com";
inline constexpr const char *web_host = "www.vordane.com";
inline constexpr const char *company_en = "VORDANE Optics Co., Ltd.";
inline constexpr const char *company_zh = "沃丹光学有限公司";

// An anchor to the web site whose visible text is the host name,
// underlined and blue as a link reads on every platform style.
inline QString link_html()
{
    return QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline; color:#0000ff;\">%2</span></a>")
        .arg(QString::fromUtf8(web_address), QString::fromUtf8(web_host));
}

} // namespace maker
