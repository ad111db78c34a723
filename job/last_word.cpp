/*
 * One mutex guards all the state, which the worker fills through heard() while other threads read
 * it or sleep in wait(); reset() comes before each job and reopens claim_record().
 */
#include "last_word.h"

void LastWord::reset(int blocks)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    acknowledged_ = 0;
    blocks_ = blocks;
    word_.clear();
    has_word_ = false;
    recorded_ = false;
    // The default id matches no running thread, so on_worker_thread() is false until a word is
    // heard.
    worker_ = std::thread::id();
}

void LastWord::heard(const QString &word)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    worker_ = std::this_thread::get_id();
    if (word == QLatin1String("loading") && !has_word_)
        ++acknowledged_;
    // The first word that gets past here is final; later ones change neither it nor the count.
    if (word == QLatin1String("start") || word == QLatin1String("loading") || has_word_)
        return;
    word_ = word;
    has_word_ = true;
    told_.notify_all();
}

int LastWord::acknowledged() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_;
}

int LastWord::blocks() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

bool LastWord::on_worker_thread() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return worker_ == std::this_thread::get_id();
}

QString LastWord::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes a word sent before the wait return at once.
    told_.wait(lock, [this] { return has_word_; });
    return word_;
}

bool LastWord::claim_record()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool first = !recorded_;
    recorded_ = true;
    return first;
}
