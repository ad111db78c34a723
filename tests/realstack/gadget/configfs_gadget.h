// One USB gadget built in configfs: a device with the lens's ids and
// strings, one configuration and one hid function. Binding it to a UDC of
// dummy_hcd plugs it into the guest's own USB host; unbinding unplugs it.
#pragma once

#include <string>

namespace gadget {

struct GadgetStrings {
    std::string manufacturer;
    std::string product;
    std::string serial;
};

class ConfigfsGadget
{
public:
    ConfigfsGadget(std::string name, std::string udc);

    // Creates the gadget's configfs tree; strings can be changed later
    // while unbound. Returns 0 or -1 (error text in last_error()).
    int create(unsigned vendor_id, unsigned product_id, const GadgetStrings &strings);
    int set_strings(const GadgetStrings &strings);
    int bind();
    int unbind();
    bool bound() const { return bound_; }

    // /dev path of the function's character device, once the kernel made it.
    std::string hidg_path() const;

    const std::string &last_error() const { return error_; }

private:
    int write_attr(const std::string &rel, const std::string &value);
    int fail(const std::string &what);

    std::string name_;
    std::string udc_;
    std::string root_;
    std::string error_;
    bool bound_ = false;
};

} // namespace gadget
