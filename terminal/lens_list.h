// brimlock --list: every attached lens, what it holds, the package carried
// for it and what an update would do; and the packages the program carries.
#pragma once

#include <QByteArray>
#include <QList>

struct SurveyedLens;
struct fm_typedef;

// The lenses as a table for a person, fitted to `width` (text_table.h), or
// as one JSON object with the lenses and the packages.
QByteArray lens_table(const QList<SurveyedLens> &lenses, const QList<const fm_typedef *> &packages, int width);
QByteArray lens_json(const QList<SurveyedLens> &lenses, const QList<const fm_typedef *> &packages);

// Runs the command; returns its exit status.
int list_lenses(bool json);
