/*
 * Picks the message by the holder's role and fills in its process id, which the text for an
 * unknown role leaves out.
 */
#include "other_copy.h"

using namespace terminal_texts;

Told other_copy_told(const CopyHolder &holder)
{
    const QString pid = QString::number(holder.pid);
    switch (holder.role) {
    case CopyRole::Window:
        return told(window_open, pid);
    case CopyRole::Update:
        return told(other_update, pid);
    case CopyRole::List:
        return told(other_list, pid);
    case CopyRole::Unknown:
        break;
    }
    return told(other_copy);
}
