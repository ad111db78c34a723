// The update history as scripts read it: one JSON array of jobs, newest
// first, or CSV for a spreadsheet; and the jobs a --history asks for. The
// terminal prints the table for a person (history_table.h).
#pragma once

#include "history_reader.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

// The jobs asked for: those of one lens, those started from a time on, the
// newest few.
struct HistoryFilter {
    QString serial;          // empty: every lens
    QDateTime since;         // invalid: from the first
    int limit = 0;           // 0: all
};

namespace history {

// Of the jobs read, those the filter keeps, in their order; the rest of the
// read (what could not be read) stays as it was.
HistoryRead filtered(const HistoryRead &read, const HistoryFilter &filter);
// A date (yyyy-MM-dd) or a date and time (yyyy-MM-ddTHH:mm[:ss], or with a
// space), in local time unless it names its zone; invalid when it is not one.
QDateTime since_time(const QString &text);

QByteArray json(const HistoryRead &read);
// RFC 4180: a header row of the JSON's keys but the run's, then one row a
// job, newest first; CRLF line ends, UTF-8, nulls as empty cells.
QByteArray csv(const HistoryRead &read);
// A field of a job as JSON gives it: null when it is not known, a text
// made well-formed, a time in ISO 8601 (UTC).
QJsonValue json_text(const QString &text);
QJsonValue json_time(bool has, const QDateTime &utc);

} // namespace history

// Text from a lens, a file or the command line as a terminal may show it:
// whatever would act on the terminal is written as a \uXXXX escape.
QString terminal_safe(const QString &text);
// A character that would act on a terminal, or hide there, if written raw.
bool acts_on_terminal(char32_t c);

// A JSON document as the terminal commands print it: Qt escapes only the
// C0 controls, so the C1 controls and the direction and invisible marks
// that a lens's text may hold are escaped here too (still the same JSON).
class QJsonDocument;
QByteArray terminal_json(const QJsonDocument &document, bool indented);
