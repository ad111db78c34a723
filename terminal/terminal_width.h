// How wide the program's output may be: the terminal's width when stdout is
// one, else 80 columns.
#pragma once

int output_width();
