#pragma once

#include <QString>

class QPlainTextEdit;

namespace picwell {

// The on-screen activity log: newest line at the top, at most 1001 lines.
class ActivityLog {
public:
    static constexpr int max_lines = 1001;

    // Turns the view's undo history off: it would keep every line ever written and grow
    // without bound in a program that runs for months.
    explicit ActivityLog(QPlainTextEdit* view);
    // Puts a line ("<timestamp> <message>") at the top; the oldest line goes once the log is full.
    // The view follows the newest line when it was at the top or the log is full; otherwise
    // the lines being read stay where they are.
    void add(const QString& line);
    int line_count() const;
    QString line(int index) const;

private:
    QPlainTextEdit* view_;
};

}  // namespace picwell
