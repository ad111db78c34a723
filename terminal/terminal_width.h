// How wide the program's output may be: the terminal's width when stdout is
// one, else ANY_WIDTH (text_table.h): a file or a pipe gets every value whole.
#pragma once

int output_width();
// How many lines the terminal on stdout shows; 0 when it does not say (or
// stdout is no terminal).
int output_rows();
