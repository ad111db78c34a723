/*
 * Answers UNUSABLE for every key, never that another copy holds it.
 */
#include "copy_name.h"

int copy_name::take(const QByteArray &)
{
    return UNUSABLE;
}
