// brimlock --list: every attached lens, what it holds, the package carried
// for it and what an update would do.
#pragma once

#include <QByteArray>
#include <QList>

struct SurveyedLens;

// The lenses as a table for a person, or as one JSON array.
QByteArray lens_table(const QList<SurveyedLens> &lenses);
QByteArray lens_json(const QList<SurveyedLens> &lenses);

// Runs the command; returns its exit status.
int list_lenses(bool json);
