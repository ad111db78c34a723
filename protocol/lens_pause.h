// A pause the lens protocol prescribes between two reports. It is never
// shorter than asked, and ends close to when it should: a plain sleep
// wakes tens of microseconds late, which over a transfer's 113 pauses adds
// milliseconds per lens, more when several lenses are written at once.
#pragma once

void lens_pause(int ms);
