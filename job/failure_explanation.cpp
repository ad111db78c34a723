/*
 * Turns a job's last word and its count of acknowledged blocks into text for people, in English or
 * Chinese, and into the fields the history records. failure_meaning() and failure_of() compare the
 * same words and place the failure by the same test, so a rule changed in one must change in the
 * other. The advice rests on closes_the_lens() and on the number of failures in a row.
 */
#include "failure_explanation.h"

#include "shared_texts.h"

namespace {

// Where the failure came: %1 is the failing block, %2 the job's blocks.
constexpr LangText at_block{"at block %1 of %2", "在第 %1 块（共 %2 块）时"};
constexpr LangText at_start{"at the start of the transfer", "在传输开始时"};
constexpr LangText after_all{"after all %1 blocks", "在全部 %1 块之后"};

constexpr LangText took_it{"the lens took the new firmware", "镜头已接收新固件"};
constexpr LangText not_open{"the lens was not open", "镜头未打开"};
// Here %1 takes a whole place phrase, already filled in, and each language sets it where its
// grammar needs it: "the lens stopped answering at block 4 of 12".
constexpr LangText stopped_answering{"the lens stopped answering %1", "镜头%1停止响应"};
constexpr LangText connection_lost{"the connection to the lens was lost %1", "与镜头的连接%1中断"};
constexpr LangText refused_block{"the lens refused block %1 of %2", "镜头拒收第 %1 块（共 %2 块）"};
constexpr LangText not_confirmed{"the lens did not confirm the new firmware", "镜头在结束时未确认新固件"};
constexpr LangText not_finished{"the update did not finish", "更新未完成"};

constexpr LangText keep_connected{"Keep the lens connected and %1 again.", "请保持镜头连接，然后再次%1。"};
constexpr LangText connect_again{"Connect the lens again, then %1 again.", "请重新连接镜头，然后再次%1。"};

// Each line fits the window's width in either language.
constexpr LangText failed_twice{"Failed twice in a row: try another USB port or cable.",
                                "已连续失败两次：\n请换一个 USB 接口或另一根 USB 线再试。"};
constexpr LangText failed_often{
    "Failed %1 times in a row: send VORDANE support what\nbrimlock --history shows for this lens (in a terminal).",
    "已连续失败 %1 次：\n请将此镜头的更新记录发送给 VORDANE 客服\n（在终端中运行 brimlock --history 查看）。"};

// A failed read or write has closed the lens: mostly it was pulled out.
bool closes_the_lens(const QString &word)
{
    return word == QLatin1String("usb driver err, read!") || word == QLatin1String("usb driver err, write!")
           || word == QLatin1String("hidHandle is NULL");
}

} // namespace

QString failure_meaning(const QString &word, int acknowledged, int blocks, bool english)
{
    if (word == QLatin1String("ok"))
        return pick(took_it, english);
    if (word == QLatin1String("hidHandle is NULL"))
        return pick(not_open, english);
    // Every block acknowledged: the failure came with the finish and the
    // lens's confirmation. Before that, at the first block not acknowledged.
    const bool at_end = acknowledged >= blocks;
    // Of 12 blocks, 0 acknowledged gives the start, 3 gives block 4 of 12, and 12 gives all 12
    // blocks.
    const QString where = at_end ? pick(after_all, english).arg(blocks)
                          : acknowledged == 0 ? pick(at_start, english)
                                              : pick(at_block, english).arg(acknowledged + 1).arg(blocks);
    if (word == QLatin1String("usb device no ack!"))
        return pick(stopped_answering, english).arg(where);
    if (closes_the_lens(word))
        return pick(connection_lost, english).arg(where);
    // Matched letter for letter: with any other spelling the word would fall through to the last
    // line.
    if (word == QLatin1String("firmware updat fail")) {
        // Before the end this word means a garbled acknowledgement.
        return at_end ? pick(not_confirmed, english)
                      : pick(refused_block, english).arg(acknowledged + 1).arg(blocks);
    }
    return pick(not_finished, english);
}

JobFailure failure_of(const QString &word, int acknowledged, int blocks)
{
    if (word == QLatin1String("ok"))
        return {};
    JobFailure failure;
    // A count of 0 or less becomes -1, which UpdateHistory::ended() leaves out of the record.
    failure.blocks = blocks > 0 ? blocks : -1;
    const bool at_end = acknowledged >= blocks;
    if (word == QLatin1String("hidHandle is NULL"))
        failure.kind = QStringLiteral("not-open");
    else if (word == QLatin1String("usb device no ack!"))
        failure.kind = QStringLiteral("no-answer");
    else if (closes_the_lens(word))
        failure.kind = QStringLiteral("connection-lost");
    else if (word == QLatin1String("firmware updat fail"))
        failure.kind = at_end ? QStringLiteral("not-confirmed") : QStringLiteral("refused");
    else
        failure.kind = QStringLiteral("other");
    // Nothing was sent to a lens that was not open.
    if (!at_end && failure.kind != QLatin1String("not-open"))
        failure.block = acknowledged + 1;
    // With 12 blocks, "usb device no ack!" after 3 gives no-answer at block 4; "firmware updat
    // fail" after 12 gives not-confirmed, with block still -1.
    return failure;
}

QString failure_sentence(const QString &word, int acknowledged, int blocks, bool english)
{
    QString sentence = failure_meaning(word, acknowledged, blocks, english);
    if (english) {
        // Indexing needs a phrase that is not empty; failure_meaning() returns one for every word,
        // unknown ones included.
        sentence[0] = sentence[0].toUpper();
        return sentence + QLatin1Char('.');
    }
    return sentence + QStringLiteral("。");
}

QString failure_next_step(const QString &word, const QString &retry, bool english)
{
    // retry lands inside the sentence: "press Update" gives "Keep the lens connected and press
    // Update again."
    return pick(closes_the_lens(word) ? connect_again : keep_connected, english).arg(retry);
}

QString failure_repeated_advice(int failures_in_a_row, bool english)
{
    if (failures_in_a_row < 2)
        return QString();
    if (failures_in_a_row == 2)
        return pick(failed_twice, english);
    // Only this text shows the count, as in "Failed 3 times in a row"; failed_twice has no %1 and
    // so goes without arg().
    return pick(failed_often, english).arg(failures_in_a_row);
}
