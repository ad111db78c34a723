// brimlock --update: one lens updated from a terminal, or with --all every
// attached lens that wants it, with the window's safety around each job and
// the question it asks in words.
#pragma once

#include <QString>

struct UpdateOptions {
    QString serial;          // empty: the only attached lens
    bool all = false;        // every attached lens, one after another
    bool yes = false;        // the question is answered for a script
    bool reinstall = false;  // write a lens that holds the same firmware
    bool json = false;
};

// Runs the command; returns its exit status.
int update_lens(const UpdateOptions &options);
