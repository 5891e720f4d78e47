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
    const int count = line_count();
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
    // Keep the newest lines in view.
    view_->verticalScrollBar()->setValue(0);
}

}  // namespace picwell
