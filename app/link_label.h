// A label holding one link, which a screen reader presents as a link and
// a keyboard user reaches with Tab and opens with Enter, as a mouse user
// clicks it: taking focus by Tab selects the link, so Enter has something
// to open.
#pragma once

#include <QLabel>
#include <QPalette>
#include <functional>

class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Shows the link as html() gives it for the label's palette, now and
    // whenever the palette changes (a desktop switched to a dark scheme
    // while the program runs): its colour follows the scheme.
    void show_link(std::function<QString(const QPalette &)> html);

    // Opens the link, as Enter or a click does.
    void open_link() const;

    // Makes readers see these labels as links. Called once the application
    // exists and before any such label is made.
    static void install_accessible_factory();

protected:
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    std::function<QString(const QPalette &)> html_;
};
