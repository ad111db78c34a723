// The update history as people and scripts read it: a table, or one JSON
// array of jobs, newest first.
#pragma once

#include "history_reader.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace history {

// The table fitted to `width` columns.
QString table(const HistoryRead &read, int width);
QByteArray json(const HistoryRead &read);
// What could not be read, for a line after the table; empty when all was.
QString unread_note(const HistoryRead &read);
// A field of a job as JSON gives it: null when it is not known, a text
// made well-formed, a time in ISO 8601 (UTC).
QJsonValue json_text(const QString &text);
QJsonValue json_time(bool has, const QDateTime &utc);

} // namespace history

// Text from a lens, a file or the command line as a terminal may show it:
// whatever would act on the terminal is written as a \uXXXX escape.
QString terminal_safe(const QString &text);
