// How often the calling thread was preempted: taken off its core for
// another thread while it could still run. -1 where the platform does not
// say.
#pragma once

long times_preempted();
