/*
 * Tries three forms in turn: the bare text, single quotes, then $'...' with escapes.
 */
#include "shell_word.h"

#include "history_print.h"

#include <algorithm>
#include <array>

namespace {

bool means_nothing_to_a_shell(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("._+,:@%/=-").contains(c);
}

} // namespace

QString shell_word(const QString &text)
{
    // Empty text must not stay bare, or the word would vanish from the command; it becomes ''.
    if (!text.isEmpty() && std::all_of(text.cbegin(), text.cend(), means_nothing_to_a_shell))
        return text;
    const QList<uint> chars = text.toUcs4();
    if (std::none_of(chars.cbegin(), chars.cend(), [](uint c) { return acts_on_terminal(c); })) {
        QString quoted = text;
        // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s'.
        return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    }
    QString word = QStringLiteral("$'");
    for (const uint c : chars) {
        if (c == '\\' || c == '\'')
            word += QLatin1Char('\\') + QChar(c);
        else if (acts_on_terminal(c) && c > 0xffff)
            word += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
        else if (acts_on_terminal(c))
            word += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        else
            word += QString::fromUcs4(std::array<char32_t, 1>{c}.data(), 1);
    }
    return word + QLatin1Char('\'');
}
