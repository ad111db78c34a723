// Runs in the QEMU guest as the USB host side: the engine linked with the
// real hidapi against the emulated lens. Prints one result line per scenario:
//   REALSTACK: <name> PASS (<seconds> s)
//   REALSTACK: <name> FAIL (<seconds> s): <what failed>
//
//   realstack_probe --lens SOCKET --other SOCKET --packages DIR SCENARIO...
#include "scenarios.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int usage(const char *argv0)
{
    std::fprintf(stderr, "usage: %s --lens SOCKET --other SOCKET --packages DIR SCENARIO...\n"
                         "scenarios:", argv0);
    for (const Scenario &s : all_scenarios())
        std::fprintf(stderr, " %s", s.name.c_str());
    std::fprintf(stderr, " all\n");
    return 2;
}

const Scenario *find_scenario(const std::string &name)
{
    for (const Scenario &s : all_scenarios()) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

bool run_one(const Scenario &s, Env &env)
{
    std::printf("REALSTACK-BEGIN: %s\n", s.name.c_str());
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    Check c;
    s.run(env, c);
    const double secs = t.elapsed() / 1000.0;
    for (const std::string &f : c.failures())
        std::printf("  ! %s\n", f.c_str());
    if (c.passed())
        std::printf("REALSTACK: %s PASS (%.1f s)\n", s.name.c_str(), secs);
    else
        std::printf("REALSTACK: %s FAIL (%.1f s): %s\n", s.name.c_str(), secs,
                    c.failures().front().c_str());
    std::fflush(stdout);
    return c.passed();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::string lens, other, packages;
    std::vector<const Scenario *> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--lens" || a == "--other" || a == "--packages") && i + 1 < argc) {
            (a == "--lens" ? lens : a == "--other" ? other : packages) = argv[++i];
        } else if (a == "all") {
            for (const Scenario &s : all_scenarios())
                chosen.push_back(&s);
        } else if (const Scenario *s = find_scenario(a)) {
            chosen.push_back(s);
        } else {
            return usage(argv[0]);
        }
    }
    if (lens.empty() || other.empty() || packages.empty() || chosen.empty())
        return usage(argv[0]);

    Env env{GadgetClient("lens", lens), GadgetClient("other", other), QString::fromStdString(packages),
            nullptr};
    int failed = 0;
    for (const Scenario *s : chosen) {
        if (EngineHarness::engine_hung()) {
            std::printf("REALSTACK: %s FAIL (0.0 s): not run, an earlier job hangs\n", s->name.c_str());
            ++failed;
            continue;
        }
        failed += run_one(*s, env) ? 0 : 1;
    }
    std::fflush(stdout);
    // A hung worker thread cannot be joined: leave without destructors.
    if (EngineHarness::engine_hung())
        std::_Exit(1);
    return failed == 0 ? 0 : 1;
}
