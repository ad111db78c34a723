// The update history as scripts read it: one JSON array of jobs, newest
// first. The terminal prints the table for a person (history_table.h).
#pragma once

#include "history_reader.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

namespace history {

QByteArray json(const HistoryRead &read);
// A field of a job as JSON gives it: null when it is not known, a text
// made well-formed, a time in ISO 8601 (UTC).
QJsonValue json_text(const QString &text);
QJsonValue json_time(bool has, const QDateTime &utc);

} // namespace history

// Text from a lens, a file or the command line as a terminal may show it:
// whatever would act on the terminal is written as a \uXXXX escape.
QString terminal_safe(const QString &text);
