// One firmware package carried by the program, as the catalogue keeps it.
#pragma once

#include <QString>
#include <cstdint>

struct fm_typedef {
    uint8_t *data = nullptr;     // whole package, owned by the catalogue
    uint32_t size = 0;
    char product_text[512] = {};
    char date_text[128] = {};
    uint32_t date = 0;
    uint32_t time = 0;
    uint16_t ver = 0;
    uint64_t stamp = 0;
    char extra_text[64] = {};    // never filled; printed empty in the debug line
    QString desc;
    QString product_name;
    QString notes;               // never filled; second column of the About log
};
