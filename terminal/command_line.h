// The program's command-line options: --history, --list and --update (each
// with --json), --help and --version answer on the terminal and end, with
// no window and no display.
#pragma once

// Whether the arguments ask for one of those answers: anything but Qt's own
// options for a window does, so a mistyped option is a usage error
// (status 2) and never opens the window.
bool is_command_line(int argc, char **argv);
int run_command_line(int argc, char **argv);
