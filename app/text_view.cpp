#include "text_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextCursor>

namespace {

// Offsets are positions in the document: its plain text has one character
// for each, a line break for each paragraph's end.
class TextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TextViewAccessible(QWidget *view)
        : QAccessibleWidget(view, QAccessible::StaticText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    using QAccessibleWidget::text;
    QString text(int start, int end) const override
    {
        start = clamped(start);
        end = clamped(end);
        return end > start ? plain().mid(start, end - start) : QString();
    }
    // The document counts one more: the end of its last paragraph.
    int characterCount() const override { return view()->document()->characterCount() - 1; }

    // Qt's default answers loop for ever at the end of the text; these
    // stay within it.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType kind, int *start, int *end) const override
    {
        offset = offset == -2 ? cursorPosition() : offset == -1 ? characterCount() : offset;
        if (offset < 0 || offset > characterCount()) {
            *start = *end = -1;
            return QString();
        }
        const Span item = item_at(offset, kind);
        *start = item.first;
        *end = item.second;
        return text(item.first, item.second);
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType kind, int *start, int *end) const override
    {
        textAtOffset(offset, kind, start, end);
        if (*start <= 0) {
            *start = *end = qMax(*start, 0);
            return QString();
        }
        return textAtOffset(*start - 1, kind, start, end);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType kind, int *start, int *end) const override
    {
        textAtOffset(offset, kind, start, end);
        if (*start < 0 || *end >= characterCount()) {
            *start = *end = characterCount();
            return QString();
        }
        return textAtOffset(*end, kind, start, end);
    }

    void selection(int index, int *start, int *end) const override
    {
        const QTextCursor c = view()->textCursor();
        *start = index == 0 && c.hasSelection() ? c.selectionStart() : 0;
        *end = index == 0 && c.hasSelection() ? c.selectionEnd() : 0;
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { setCursorPosition(cursorPosition()); }
    void setSelection(int, int start, int end) override
    {
        QTextCursor c = view()->textCursor();
        c.setPosition(clamped(start));
        c.setPosition(clamped(end), QTextCursor::KeepAnchor);
        view()->setTextCursor(c);
    }
    int cursorPosition() const override { return view()->textCursor().position(); }
    void setCursorPosition(int position) override { setSelection(0, position, position); }

    // The end of the text is a place too: a reader measures the last line
    // up to it. Outside the text there is nothing, found at once: Qt asks
    // for every offset of the range a reader measures.
    QRect characterRect(int offset) const override
    {
        if (offset < 0 || offset > characterCount())
            return QRect();
        QTextCursor c(view()->document());
        c.setPosition(offset);
        QRect r = view()->cursorRect(c);
        const QChar ch = view()->document()->characterAt(offset);
        const bool visible = offset < characterCount() && ch != QChar::ParagraphSeparator;
        r.setWidth(visible ? QFontMetrics(c.charFormat().font()).horizontalAdvance(ch) : 0);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    // The character under the point: Qt's nearest cursor place is the one
    // after it in its right half.
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        const int place = view()->cursorForPosition(local).position();
        if (place > 0 && characterRect(place - 1).contains(point))
            return place - 1;
        return place;
    }

    // Scrolls without selecting: the user's view of the text gains no
    // highlight.
    void scrollToSubstring(int start, int) override
    {
        setCursorPosition(start);
        view()->ensureCursorVisible();
    }

    // No attributes: one run over the whole text.
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return QString();
    }

private:
    using Span = QPair<int, int>;

    // The item of that kind around offset, as [start, end).
    Span item_at(int offset, QAccessible::TextBoundaryType kind) const
    {
        const int count = characterCount();
        const QTextBlock block = view()->document()->findBlock(offset);
        const Span paragraph{block.position(), qMin(block.position() + block.length(), count)};
        switch (kind) {
        case QAccessible::CharBoundary:
            return {offset, qMin(offset + 1, count)};
        case QAccessible::WordBoundary:
            return between_boundaries(offset, QTextBoundaryFinder::Word);
        case QAccessible::SentenceBoundary:
            return between_boundaries(offset, QTextBoundaryFinder::Sentence);
        case QAccessible::ParagraphBoundary:
            return paragraph;
        case QAccessible::LineBoundary:
            return line_at(block, offset, paragraph);
        default:
            return {0, count};
        }
    }

    // A line as laid out on screen; the paragraph's last line takes its
    // line break.
    static Span line_at(const QTextBlock &block, int offset, Span paragraph)
    {
        const QTextLayout *layout = block.layout();
        const QTextLine line = layout ? layout->lineForTextPosition(offset - block.position()) : QTextLine();
        if (!line.isValid())
            return paragraph;
        const int start = block.position() + line.textStart();
        const bool last = line.lineNumber() == layout->lineCount() - 1;
        return {start, last ? paragraph.second : start + line.textLength()};
    }

    Span between_boundaries(int offset, QTextBoundaryFinder::BoundaryType type) const
    {
        const QString all = plain();
        QTextBoundaryFinder finder(type, all);
        finder.setPosition(offset);
        const int start = finder.isAtBoundary() ? offset : qMax(int(finder.toPreviousBoundary()), 0);
        finder.setPosition(start);
        const int end = int(finder.toNextBoundary());
        return {start, end < 0 ? int(all.size()) : end};
    }

    QTextBrowser *view() const { return static_cast<QTextBrowser *>(widget()); }
    QString plain() const { return view()->document()->toPlainText(); }
    int clamped(int offset) const { return qBound(0, offset, characterCount()); }
};

QAccessibleInterface *text_view_accessible(const QString &class_name, QObject *object)
{
    if (class_name == QLatin1String("TextView") && object != nullptr && object->isWidgetType())
        return new TextViewAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

// After Qt's own widgets' factory, as the other labels' factories.
void TextView::install_accessible_factory()
{
    QAccessible::installFactory(text_view_accessible);
}
