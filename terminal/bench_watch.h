// brimlock --watch: a bench that runs itself. It waits for lenses and
// writes each one attached or plugged in while it runs, by the rule of
// --update --all, several at the same time, until a signal ends it; then
// a summary. One question at the start, for every lens to come.
#pragma once

struct WatchOptions {
    bool yes = false;        // the question is answered for a script
    bool reinstall = false;  // write lenses that hold the same firmware, or none readable
    bool json = false;
};

// Runs the command; returns its exit status: 1 when a lens's write failed
// or was not confirmed, else 0 (or the status of what kept it from
// watching at all).
int watch_lenses(const WatchOptions &options);
