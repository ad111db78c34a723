// The USB ids under which every Halvex-40 lens appears. Other devices use
// them too: the maker name in the record tells a lens apart (discovery).
#pragma once

constexpr unsigned short LENS_VID = 0x0250;
constexpr unsigned short LENS_PID = 0x0251;
