#include "link_label.h"

#include <QFocusEvent>

void LinkLabel::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // With one link there is always one to select, so focus stays here.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        focusNextPrevChild(reason == Qt::TabFocusReason);
}
