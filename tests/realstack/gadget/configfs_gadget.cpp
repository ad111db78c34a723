/*
 * Builds a USB gadget by making directories and writing attribute files in the kernel's configfs.
 * create() must come first, because set_strings() and bind() work on the tree it lays out; after
 * bind(), hidg_path() finds the device node that results. Attribute writes go through
 * write_attr(), and fail() turns errno into the text behind last_error(). bound_ remembers the
 * last successful switch, so a repeated bind() or unbind() returns 0 without touching the kernel.
 */
#include "configfs_gadget.h"
#include "report_descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace gadget {

namespace {
const char *const GADGET_DIR = "/sys/kernel/config/usb_gadget/";
const char *const FUNCTION = "functions/hid.lens";

// The mask keeps the text at six characters, so it fits buf with its terminator: 0x250 becomes
// "0x0250".
std::string hex4(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v & 0xFFFFu);
    return buf;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
} // namespace

// root_ is built from name_, not from the moved-from parameter, so name_ must stay declared before
// root_. The trailing slash lets relative paths be appended directly.
ConfigfsGadget::ConfigfsGadget(std::string name, std::string udc)
    : name_(std::move(name)), udc_(std::move(udc)), root_(GADGET_DIR + name_ + "/")
{
}

int ConfigfsGadget::fail(const std::string &what)
{
    error_ = what + ": " + std::strerror(errno);
    return -1;
}

int ConfigfsGadget::write_attr(const std::string &rel, const std::string &value)
{
    const std::string path = root_ + rel;
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return fail("open " + path);
    // configfs takes each attribute in a single write, refuses an empty one
    // and drops a trailing newline: a lone newline writes an empty value.
    const std::string text = value.empty() ? "\n" : value;
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int saved = errno;
    ::close(fd);
    // close() may overwrite errno, and fail() still needs the value that write() left.
    errno = saved;
    if (n != ssize_t(text.size()))
        return fail("write " + path);
    return 0;
}

int ConfigfsGadget::create(unsigned vendor_id, unsigned product_id, const GadgetStrings &strings)
{
    // Parents come before their children, since mkdir makes one level at a time; the empty entry
    // makes root_ itself.
    for (const std::string dir : {"", "strings/0x409", "configs/c.1", "configs/c.1/strings/0x409",
                                  FUNCTION}) {
        const std::string path = root_ + dir;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return fail("mkdir " + path);
    }
    if (write_attr("idVendor", hex4(vendor_id)) || write_attr("idProduct", hex4(product_id))
        || write_attr("bcdDevice", hex4(0x0110)) || write_attr("bcdUSB", hex4(0x0200))
        || write_attr("configs/c.1/MaxPower", "100")
        || write_attr("configs/c.1/strings/0x409/configuration", "lens"))
        return -1;
    const std::string fn = std::string(FUNCTION) + "/";
    // The descriptor is binary, so its length is given explicitly: a zero byte would otherwise end
    // the string early.
    const std::string desc(reinterpret_cast<const char *>(LENS_REPORT_DESC), sizeof LENS_REPORT_DESC);
    if (write_attr(fn + "protocol", "0") || write_attr(fn + "subclass", "0")
        || write_attr(fn + "report_length", std::to_string(LENS_REPORT_LEN))
        || write_attr(fn + "report_desc", desc))
        return -1;
    // Linking puts the function into the configuration. It follows the hid attributes because
    // f_hid refuses changes to them once it is linked.
    const std::string link = root_ + "configs/c.1/hid.lens";
    if (::symlink((root_ + FUNCTION).c_str(), link.c_str()) != 0 && errno != EEXIST)
        return fail("symlink " + link);
    return set_strings(strings);
}

int ConfigfsGadget::set_strings(const GadgetStrings &strings)
{
    if (write_attr("strings/0x409/manufacturer", strings.manufacturer)
        || write_attr("strings/0x409/product", strings.product)
        || write_attr("strings/0x409/serialnumber", strings.serial))
        return -1;
    return 0;
}

int ConfigfsGadget::bind()
{
    if (bound_)
        return 0;
    if (write_attr("UDC", udc_) != 0)
        return -1;
    bound_ = true;
    return 0;
}

int ConfigfsGadget::unbind()
{
    if (!bound_)
        return 0;
    // An empty value detaches the gadget from its controller: to the host
    // this is the cable being pulled.
    if (write_attr("UDC", "") != 0)
        return -1;
    // Cleared after the write succeeds, so a failed unbind() can be tried again.
    bound_ = false;
    return 0;
}

std::string ConfigfsGadget::hidg_path() const
{
    // functions/hid.*/dev holds "major:minor"; the device's uevent names the
    // node that devtmpfs created for it.
    const std::string dev = read_text(root_ + FUNCTION + "/dev");
    if (dev.empty())
        return {};
    std::ifstream uevent("/sys/dev/char/" + dev + "/uevent");
    std::string line;
    // A line "DEVNAME=hidg0" yields "/dev/hidg0"; the prefix is 8 characters long. While the node
    // does not exist the result is empty, which plug() takes as a sign to wait.
    while (std::getline(uevent, line)) {
        if (line.rfind("DEVNAME=", 0) == 0)
            return "/dev/" + line.substr(8);
    }
    return {};
}

} // namespace gadget
