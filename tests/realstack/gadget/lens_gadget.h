// The emulated USB lens: a configfs gadget whose /dev/hidgN reports are fed
// to the shared lens logic, with replies written back, and a control socket
// through which the test plugs, unplugs and inspects it.
#pragma once

#include "configfs_gadget.h"
#include "control_server.h"
#include "lens_session.h"

#include <deque>
#include <memory>
#include <string>

namespace gadget {

class LensGadget
{
public:
    LensGadget(const std::string &name, const std::string &udc, const GadgetStrings &strings);

    // Builds the gadget, plugs it in and opens the control socket.
    int start(const std::string &socket_path);
    // Serves reports and control commands until stop_flag becomes true.
    void run(const volatile bool &stop_flag);
    void shut_down();
    const std::string &last_error() const { return error_; }

private:
    std::string handle_command(const std::string &line);
    std::string reset(const std::string &args);
    int plug();    // bind, open the hidg node, new lens session
    void unplug(); // close the node, unbind
    void read_reports();
    void flush_replies();

    std::string name_;
    ConfigfsGadget gadget_;
    GadgetStrings strings_;
    ControlServer control_;
    SessionConfig config_;
    std::unique_ptr<LensSession> session_;
    std::deque<vlens::Report> replies_;
    int hidg_fd_ = -1;
    std::string error_;
};

} // namespace gadget
