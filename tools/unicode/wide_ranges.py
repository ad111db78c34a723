#!/usr/bin/env python3
"""Prints the ranges of characters that a terminal draws two cells wide
(East Asian Width W or F), as the C++ table in terminal/cell_width.cpp
holds them. Unassigned code points between two wide ones count as wide, so
a character added later to a wide block is already wide."""
import unicodedata

def unassigned(c):
    return unicodedata.category(chr(c)) == 'Cn'


# The planes of CJK ideographs are wide throughout, assigned or not.
IDEOGRAPH_PLANES = range(0x20000, 0x3fffe)

def wide(c):
    if c in IDEOGRAPH_PLANES:
        return True
    return not unassigned(c) and unicodedata.east_asian_width(chr(c)) in ('W', 'F')

ranges = []
for c in range(0x110000):
    if not wide(c):
        continue
    if ranges and all(unassigned(g) for g in range(ranges[-1][1] + 1, c)):
        ranges[-1][1] = c
    else:
        ranges.append([c, c])

print(f'// Unicode {unicodedata.unidata_version}, tools/unicode/wide_ranges.py')
for first, last in ranges:
    print(f'    {{0x{first:05x}, 0x{last:05x}}},')
