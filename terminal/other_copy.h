// What a terminal command tells when another copy holds the one-copy lock:
// what runs, then what to do.
#pragma once

#include "single_copy.h"
#include "terminal_texts.h"

Told other_copy_told(const CopyHolder &holder);
