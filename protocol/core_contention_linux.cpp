/*
 * Reads the calling thread's involuntary context switches through getrusage; a failed call gives
 * -1.
 */
#include "core_contention.h"

#include <sys/resource.h>

long times_preempted()
{
    struct rusage usage {};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : -1;
}
