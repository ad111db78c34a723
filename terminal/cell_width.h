// How many cells of a terminal a text takes, as the C library's wcwidth()
// counts them: two for a Chinese character or an emoji, none for a
// combining mark, one for the rest. The table is built in, so the count
// does not depend on the locale the program runs in.
#pragma once

#include <QString>

int cell_width(char32_t c);
int display_width(const QString &text);
