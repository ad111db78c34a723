// The steps of brimlock --update for one lens, which --update --all takes
// for each attached lens in turn.
#pragma once

#include <QList>
#include <QString>

class LensSurvey;
class Teller;
class UpdateJob;
class UpdateReport;
class UsbHid;
struct Told;
struct SurveyedLens;

// The lens the command is for, or null with the status and why there is
// none: no lens, several and no serial, or a serial that no lens or two
// lenses give.
const SurveyedLens *choose(const QList<SurveyedLens> &lenses, const QString &serial, int *status, Told *why);
// The lens that gives the serial, and in *count how many do (null unless
// exactly one): two that give one serial cannot be told apart.
const SurveyedLens *giving_serial(const QList<SurveyedLens> &lenses, const QString &serial, int *count);
// Whether the lens is to be written; otherwise the status and why not.
bool wanted(const SurveyedLens &lens, bool reinstall, int *status, Told *why);
// Whether a lens of a later look is the one asked about, as it was then.
bool unchanged(const SurveyedLens &now, const SurveyedLens &asked);
// The answer to a question just put on stderr: only yes goes on (or 是,
// where it is asked in Chinese). The whole line counts, NULs and all.
bool read_yes();
// An update that a crash, a kill or a power cut cut off, told once.
void tell_interrupted(UpdateJob &job, UpdateReport &report);
// The end of a command whose question was declined.
int nothing_written(UpdateReport &report);
// How a write went: the status its report's end() tells, the job's last
// word (empty when no job began), and whether the device opened for it was
// another lens.
struct Written {
    int status = 0;
    QString word;
    bool other_lens = false;
};
// Writes the lens through `engine`: readies its package, runs the job with
// its protections and the transfer, and confirms the new firmware. While
// it is written no look of the survey opens it, so several lenses may be
// written at once, each from a thread of its own with an engine and a job
// of its own. Everything it tells goes through the teller; the caller
// holds signals around it.
Written write_lens(LensSurvey &survey, UsbHid &engine, UpdateJob &job, const SurveyedLens &lens,
                   UpdateReport &report, Teller &teller);
