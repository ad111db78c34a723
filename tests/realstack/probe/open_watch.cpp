/*
 * Counts opens through a non-blocking inotify descriptor: events queue from the constructor on,
 * and opens() drains them into a running total.
 */
#include "open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

OpenWatch::OpenWatch(const std::string &path)
{
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
        wd_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
}

OpenWatch::~OpenWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int OpenWatch::opens()
{
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
            if (ev->mask & IN_OPEN)
                ++opens_;
            // Events vary in length: ev->len bytes of name follow the fixed part.
            off += ssize_t(sizeof(inotify_event) + ev->len);
        }
    }
    return opens_;
}
