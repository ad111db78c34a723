// Collects the failed expectations of one scenario; the first failures are
// what the scenario's result line shows.
#pragma once

#include <string>
#include <vector>

class Check
{
public:
    // Returns ok so that a scenario can stop where going on makes no sense.
    bool expect(bool ok, const std::string &what)
    {
        if (!ok)
            failures_.push_back(what);
        return ok;
    }
    bool passed() const { return failures_.empty(); }
    const std::vector<std::string> &failures() const { return failures_; }

private:
    std::vector<std::string> failures_;
};
