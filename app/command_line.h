// The program's command-line options: --history (with --json), --help and
// --version answer on the terminal and end, with no window, no display and
// no look at USB.
#pragma once

// Whether the arguments ask for one of those answers.
bool is_command_line(int argc, char **argv);
int run_command_line(int argc, char **argv);
