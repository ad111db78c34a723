// The update history as people and scripts read it: a table, or one JSON
// array of jobs, newest first.
#pragma once

#include "history_reader.h"

#include <QByteArray>
#include <QString>

namespace history {

QString table(const HistoryRead &read);
QByteArray json(const HistoryRead &read);
// What could not be read, for a line after the table; empty when all was.
QString unread_note(const HistoryRead &read);

} // namespace history
