/*
 * Gives -1 throughout, so lens_pause sleeps each pause whole.
 */
#include "core_contention.h"

long times_preempted()
{
    return -1;
}
