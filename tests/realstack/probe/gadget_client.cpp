/*
 * Talks to a gadget over a Unix stream socket, opening a new connection for each command and
 * reading until the gadget closes it. Failures come back as "err ..." text, which state() parses
 * like a normal reply.
 */
#include "gadget_client.h"

#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

std::string GadgetClient::command(const std::string &line) const
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The last byte stays zero from the initialiser, so a path that is too long is cut but still
    // terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "err no socket";
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "err cannot reach gadget at " + path_;
    }
    const std::string out = line + "\n";
    if (::write(fd, out.data(), out.size()) != ssize_t(out.size())) {
        ::close(fd);
        return "err write to gadget";
    }
    std::string reply;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        reply.append(buf, size_t(n));
    ::close(fd);
    while (!reply.empty() && reply.back() == '\n')
        reply.pop_back();
    return reply;
}

std::map<std::string, std::string> GadgetClient::state() const
{
    std::map<std::string, std::string> out;
    std::istringstream in(command("state"));
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        // Words without '=' are skipped, so "err no socket" gives an empty map.
        if (eq != std::string::npos)
            out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}
