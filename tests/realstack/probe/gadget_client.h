// The probe's side of the emulated lens's control socket: one command line
// per connection, one reply back.
#pragma once

#include <map>
#include <string>

class GadgetClient
{
public:
    GadgetClient(std::string name, std::string socket_path)
        : name_(std::move(name)), path_(std::move(socket_path)) {}

    const std::string &name() const { return name_; }

    // The whole reply, without its final newline; "err ..." when the
    // gadget cannot be reached.
    std::string command(const std::string &line) const;
    // The key=value pairs of the "state" reply.
    std::map<std::string, std::string> state() const;

private:
    std::string name_;
    std::string path_;
};
