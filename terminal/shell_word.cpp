#include "shell_word.h"

#include "history_print.h"

#include <algorithm>

namespace {

bool means_nothing_to_a_shell(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("._+,:@%/=-").contains(c);
}

bool acts_on_terminal(QChar c)
{
    return terminal_safe(QString(c)) != QString(c);
}

} // namespace

QString shell_word(const QString &text)
{
    if (!text.isEmpty() && std::all_of(text.cbegin(), text.cend(), means_nothing_to_a_shell))
        return text;
    if (std::none_of(text.cbegin(), text.cend(), acts_on_terminal)) {
        QString quoted = text;
        return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    }
    QString word = QStringLiteral("$'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            word += QLatin1Char('\\') + QString(c);
        else if (acts_on_terminal(c))
            word += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            word += c;
    }
    return word + QLatin1Char('\'');
}
