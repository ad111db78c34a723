// A text as one word of a command that a person types into a shell.
#pragma once

#include <QString>

// What a shell (sh, bash, zsh) reads back as `text`, shown safely on a
// terminal: plain when no character of it means anything to a shell, else
// in single quotes; one with characters that would act on the terminal in
// bash's $'...' form, those characters written as \uXXXX.
QString shell_word(const QString &text);
