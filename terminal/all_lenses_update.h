// brimlock --update --all: every attached lens whose firmware is older than
// its package (the same too with --reinstall, newer never) is written, all
// at the same time, each as a single update writes its lens. One question
// for the run; a summary line per lens at the end.
#pragma once

class LensSurvey;
class UpdateReport;

// Runs the command once the one-copy lock is held and the survey is ready;
// returns its exit status, the worst of the lenses' outcomes: a failed
// write (1), then a lens that could not be reached or read (3), then one
// that holds newer firmware (4); 0 when every lens was updated or needed
// nothing. A signal during the writes ends the run once they have ended.
int update_all_lenses(LensSurvey &survey, UpdateReport &report, bool reinstall, bool yes);
