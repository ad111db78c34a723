// brimlock --history for a person: the update history as a table, newest
// first, and what of the file could not be read.
#pragma once

#include "history_reader.h"

#include <QString>

// The table fitted to `width` (text_table.h).
QString history_table(const HistoryRead &read, int width);
// What could not be read, for a line after the table; empty when all was.
QString history_unread_note(const HistoryRead &read);
