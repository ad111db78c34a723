// Platforms without numbered standard streams: nothing to do.
#include "standard_streams.h"

void open_missing_standard_streams()
{
}
