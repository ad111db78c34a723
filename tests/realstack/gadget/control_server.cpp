/*
 * Answers one-line text commands on a Unix stream socket, one connection at a time. After
 * listen_on() succeeds, the owner polls fd() and calls serve_one() when a client waits, as accept
 * would otherwise block. The handler runs between reading the line and writing the reply, on the
 * caller's thread.
 */
#include "control_server.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace gadget {

namespace {
constexpr int LINE_TIMEOUT_MS = 2000;
constexpr size_t LINE_MAX = 4096;

// The line ends at a newline, end of stream, an error, LINE_MAX bytes or a pause of
// LINE_TIMEOUT_MS; the timeout restarts for each byte, and what has arrived so far is returned.
std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (line.size() < LINE_MAX && ::poll(&p, 1, LINE_TIMEOUT_MS) == 1) {
        if (::read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

void write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}
} // namespace

ControlServer::~ControlServer()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

int ControlServer::listen_on(const std::string &path)
{
    sockaddr_un addr{};
    // One byte must remain for the terminator that strcpy writes.
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return -1;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
        return -1;
    path_ = path;
    return 0;
}

void ControlServer::serve_one(const std::function<std::string(const std::string &)> &handler)
{
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0)
        return;
    std::string reply = handler(read_line(conn));
    if (reply.empty() || reply.back() != '\n')
        reply += '\n';
    write_all(conn, reply);
    ::close(conn);
}

} // namespace gadget
