// brimlock --check: whether an update is waiting for the attached lens, or
// for each attached lens, by the rule --update follows; nothing is written.
#pragma once

#include <QString>

// serial: the lens to check; empty: every attached lens. Returns the exit
// status: UPDATE_WAITING when a lens checked has older firmware than its
// package, else as --update would end without writing (several lenses:
// the worst, NO_LENS before LENS_NEWER before DONE).
int check_lenses(const QString &serial, bool json);
