// What a terminal update tells as it goes: plain lines for a person, a
// progress line redrawn in place on a terminal (a line at every 10% when
// the output is not one), or with --json one JSON object per line for each
// event, for scripts.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <optional>

class LensBoard;
struct HistoryJob;
struct IdentifiedLens;
struct Told;
struct SurveyedLens;

class UpdateReport
{
public:
    explicit UpdateReport(bool json);
    // The report of one lens among several (--all): each JSON event carries
    // the lens's serial, and its end is the lens's ("lens_end"), not the
    // command's.
    UpdateReport(bool json, const QString &lens_serial);

    // The job that a single update's lens gets, named before it begins: the
    // command's first JSON event names it, with the program's version.
    void name_job(const QString &id) { named_job_ = id; }
    // The job has begun: its id in the update history and its start (UTC),
    // told once, for a person to quote to support; JSON names the job in
    // the result.
    void job_started(const QString &id, const QDateTime &started);
    // An earlier update that did not finish.
    void interrupted(const HistoryJob &job);
    void lens_chosen(const SurveyedLens &lens, bool reinstall);
    void writing(int blocks);
    // One more block written, with the job's percentage. After the last
    // one the lens finishes: see tick().
    void progress(int percent);
    bool is_finishing() const { return finishing_; }
    // While the lens finishes, the clock on a terminal's line goes on.
    void tick();
    void last_word(const QString &word);
    // What the last word means, after the blocks acknowledged so far; in
    // English for JSON and scripts.
    QString meaning(const QString &word, bool english = true) const;
    void waiting_for_lens(int seconds);
    // The lens came back with this firmware; matches: it is the package's.
    void confirmed(const QString &firmware, bool matches);
    // The device opened for the update was another lens than the one
    // chosen (serial `chosen`): nothing was written. Ends the report.
    int other_lens(const IdentifiedLens &there, const QString &chosen);
    // Says how the command ends (on stderr too when it failed) and returns
    // status.
    int end(int status, const Told &message);
    // A line for a person only.
    void say(const QString &text);
    // A notice of the run's on stderr (a signal held), whole, above the
    // lenses' progress lines where they share the terminal.
    void notice(const QString &text);
    // One JSON event, with --json only.
    void event(const char *name, QJsonObject fields);
    bool json() const { return json_; }
    // The serial of the lens it reports on, when that is one among several.
    const std::optional<QString> &lens_serial() const { return lens_serial_; }
    // Whether the advice after a failure names the lens: one among several,
    // or one chosen by its serial.
    void name_lens_in_advice() { names_lens_ = true; }
    bool advice_names_lens() const { return names_lens_ || lens_serial_.has_value(); }
    // Whether the advice after a failure is to plug the lens in again, for
    // a watch that writes it then, rather than a command.
    void retry_by_replugging() { replug_ = true; }
    bool retries_by_replugging() const { return replug_; }
    // Whether the lens chosen is written as a reinstall.
    bool reinstall() const { return reinstall_; }
    // One lens among several written at the same time: each line a person
    // reads begins with `tag`, which names the lens; on a terminal the
    // progress line is the lens's own at the board's foot.
    void share_output(LensBoard *board, const QString &tag);

private:
    void line(const QString &text);
    void tell_failure(const QString &text);
    void show(int percent);
    void finishing();
    void redraw(const QString &text);
    QString progress_line(int percent) const;
    QString finishing_line() const;

    const bool json_;
    const bool terminal_;
    // Set for one lens among several, whatever serial it gives.
    const std::optional<QString> lens_serial_;
    QElapsedTimer clock_;
    int blocks_ = 0;
    int block_ = 0;
    int shown_percent_ = -1;
    bool line_open_ = false;
    bool finishing_ = false;
    bool names_lens_ = false;
    bool reinstall_ = false;
    QString named_job_;
    QString job_;
    bool replug_ = false;
    LensBoard *board_ = nullptr;   // set on a terminal only
    QString tag_;
};
