// Runs in the QEMU guest as the device side of the USB cable: one emulated
// lens (or a look-alike from another maker) served until SIGTERM.
//
//   realstack_lens_gadget --name N --udc dummy_udc.K --socket PATH
//       --manufacturer TEXT --product TEXT --serial TEXT
#include "lens_gadget.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
volatile bool g_stop = false;

void on_signal(int)
{
    g_stop = true;
}

struct Args {
    std::string name, udc, socket;
    gadget::GadgetStrings strings;
};

bool parse_args(int argc, char **argv, Args &a)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--name") a.name = value;
        else if (key == "--udc") a.udc = value;
        else if (key == "--socket") a.socket = value;
        else if (key == "--manufacturer") a.strings.manufacturer = value;
        else if (key == "--product") a.strings.product = value;
        else if (key == "--serial") a.strings.serial = value;
        else return false;
    }
    return argc % 2 == 1 && !a.name.empty() && !a.udc.empty() && !a.socket.empty();
}
} // namespace

int main(int argc, char **argv)
{
    Args args;
    if (!parse_args(argc, argv, args)) {
        std::fprintf(stderr, "usage: %s --name N --udc UDC --socket PATH --manufacturer M "
                             "--product P --serial S\n", argv[0]);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: poll() returns at once
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    gadget::LensGadget lens(args.name, args.udc, args.strings);
    if (lens.start(args.socket) != 0) {
        std::printf("gadget %s: FAILED to start: %s\n", args.name.c_str(), lens.last_error().c_str());
        return 1;
    }
    std::printf("gadget %s: plugged in on %s as \"%s\" \"%s\"\n", args.name.c_str(),
                args.udc.c_str(), args.strings.manufacturer.c_str(), args.strings.product.c_str());
    std::fflush(stdout);
    lens.run(g_stop);
    lens.shut_down();
    return 0;
}
