// What a job's last word means for the lens and what to do next, in
// either language: the window's line under the result and the terminal's
// explanation say the same.
#pragma once

#include "update_history.h"

#include <QString>

// The same as fields for the history and for scripts: a stable word for
// the kind (not-open, no-answer, connection-lost, refused, not-confirmed,
// other; empty for "ok") and the block where it came, of how many.
JobFailure failure_of(const QString &word, int acknowledged, int blocks);

// The last word, told by where it came: after `acknowledged` of the job's
// `blocks` blocks. A phrase that starts in lower case and has no full stop.
QString failure_meaning(const QString &word, int acknowledged, int blocks, bool english);

// The same as a sentence that starts with a capital and ends with a stop.
QString failure_sentence(const QString &word, int acknowledged, int blocks, bool english);

// What to do after a failure with that word. A lens that the word has
// closed (a failed read or write: mostly one pulled out) must be connected
// again first; one that is still open, kept connected. retry is how the
// front end starts the update again ("press Update").
QString failure_next_step(const QString &word, const QString &retry, bool english);

// After the second failure in a row on one lens, another port or cable;
// from the third on, what to send to support. Empty before that.
QString failure_repeated_advice(int failures_in_a_row, bool english);
