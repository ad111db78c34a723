/*
 * The constructor's changed_ flag tells the destructor whether to restore: a nested object finds
 * SIG_IGN, not SIG_DFL, and so changes nothing at either end.
 */
#include "file_size_signal.h"

#include <csignal>

FileSizeSignalIgnored::FileSizeSignalIgnored()
{
    struct sigaction before {};
    // With SA_SIGINFO the handler sits in sa_sigaction, so sa_handler alone does not prove the
    // default.
    if (sigaction(SIGXFSZ, nullptr, &before) != 0 || before.sa_handler != SIG_DFL
        || (before.sa_flags & SA_SIGINFO) != 0)
        return;
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    changed_ = sigaction(SIGXFSZ, &ignored, nullptr) == 0;
}

FileSizeSignalIgnored::~FileSizeSignalIgnored()
{
    if (!changed_)
        return;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGXFSZ, &plain, nullptr);
}
