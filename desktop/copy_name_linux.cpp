// An abstract Unix socket: its name lives in the kernel while a socket is
// bound to it, and goes with the process, however it ends.
#include "copy_name.h"

#include <QCryptographicHash>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Refused copies leave their connections waiting on the holder: room for
// more than will ever come.
constexpr int WAITING_MAX = SOMAXCONN;

socklen_t address_of(const QByteArray &key, sockaddr_un *address)
{
    const QByteArray name = QByteArray(1, '\0') + "brimlock-" + QByteArray::number(::geteuid()) + '-'
                            + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
}

// Whether the name is held by a process of this user: anyone can bind an
// abstract name, and another user's must not keep this user's copies from
// starting.
bool held_by_this_user(const sockaddr_un &address, socklen_t length)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool ours = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0
                      && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
    ::close(fd);
    return ours;
}

} // namespace

int copy_name::take(const QByteArray &key)
{
    sockaddr_un address;
    const socklen_t length = address_of(key, &address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return UNUSABLE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && ::listen(fd, WAITING_MAX) == 0)
        return fd;
    const bool in_use = errno == EADDRINUSE;
    ::close(fd);
    return in_use && held_by_this_user(address, length) ? HELD_BY_ANOTHER_COPY : UNUSABLE;
}
