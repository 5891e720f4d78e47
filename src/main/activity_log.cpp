#include "main/activity_log.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace picwell {

ActivityLog::ActivityLog(QPlainTextEdit* view) : view_(view)
{
    view_->setUndoRedoEnabled(false);
}

int ActivityLog::line_count() const
{
    const QTextDocument* doc = view_->document();
    if (doc->isEmpty()) {
        return 0;
    }
    return doc->blockCount();
}

QString ActivityLog::line(int index) const
{
    return view_->document()->findBlockByNumber(index).text();
}

void ActivityLog::add(const QString& line)
{
    QTextDocument* doc = view_->document();
    QScrollBar* bar = view_->verticalScrollBar();
    const int count = line_count();
    // Someone reading older lines keeps them in view; at the top, or once the log is full,
    // the view shows the newest line.
    const bool follow_newest = bar->value() == bar->minimum() || count >= max_lines - 1;
    const int value_before = bar->value();
    const int maximum_before = bar->maximum();
    if (count >= max_lines) {
        // Remove the oldest line together with the line break before it.
        QTextCursor cut(doc->findBlockByNumber(max_lines - 1));
        cut.movePosition(QTextCursor::PreviousBlock);
        cut.movePosition(QTextCursor::EndOfBlock);
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    QTextCursor top(doc);
    top.movePosition(QTextCursor::Start);
    if (count == 0) {
        top.insertText(line);
    } else {
        top.insertText(line + QChar::ParagraphSeparator);
    }
    if (follow_newest) {
        bar->setValue(bar->minimum());
    } else {
        bar->setValue(value_before + bar->maximum() - maximum_before);  // the new line pushed the rest down
    }
}

}  // namespace picwell
