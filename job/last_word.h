// The transfer's last word, handed from the worker's thread, as it is
// sent, to whoever records the job's end: the front end as the queued word
// arrives, or an exit of the process that comes while the lens is written
// (job/exit_guard.h). Exactly one of them records it.
#pragma once

#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

class LastWord
{
public:
    // A new job of `blocks` blocks: no word yet, nothing recorded.
    void reset(int blocks = 0);
    // In the worker's thread, for each word it sends.
    void heard(const QString &word);
    // The blocks acknowledged so far ("loading" words heard), of blocks().
    int acknowledged() const;
    int blocks() const;
    bool on_worker_thread() const;
    // Blocks until the last word has been sent.
    QString wait();
    // True for the first caller only: that one records the job's end.
    bool claim_record();

private:
    mutable std::mutex mutex_;
    std::condition_variable told_;
    QString word_;
    bool has_word_ = false;
    bool recorded_ = false;
    int acknowledged_ = 0;
    int blocks_ = 0;
    std::thread::id worker_;
};
