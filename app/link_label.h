// A label holding one link that a keyboard user reaches with Tab and opens
// with Enter, as a mouse user clicks it: taking focus by Tab selects the
// link, so Enter has something to open.
#pragma once

#include <QLabel>

class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void focusInEvent(QFocusEvent *event) override;
};
