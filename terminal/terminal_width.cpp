#include "terminal_width.h"

#include "text_table.h"

#include <QtGlobal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int DEFAULT_WIDTH = 80;

} // namespace

int output_rows()
{
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
        return size.ws_row;
    return 0;
}

int output_width()
{
    if (!isatty(STDOUT_FILENO))
        return ANY_WIDTH;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    // A terminal that does not tell its size (a serial line, say): the
    // shell's idea of it, if it has one.
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : DEFAULT_WIDTH;
}
