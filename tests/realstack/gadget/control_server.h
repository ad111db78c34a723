// The test's line to the emulated lens: a Unix socket on which each
// connection carries one command line and gets one reply back.
#pragma once

#include <functional>
#include <string>

namespace gadget {

class ControlServer
{
public:
    ~ControlServer();
    int listen_on(const std::string &path);  // 0 or -1
    int fd() const { return fd_; }
    // Takes one waiting connection, reads its line, answers with handler's text.
    void serve_one(const std::function<std::string(const std::string &)> &handler);

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace gadget
