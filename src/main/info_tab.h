#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace picwell {

// The tab "情報": the activity log, newest line first.
class InfoTab final : public QWidget {
    Q_OBJECT
public:
    explicit InfoTab(QWidget* parent = nullptr);

    QPlainTextEdit* log_box() const { return log_box_; }

private:
    QPlainTextEdit* log_box_ = nullptr;
};

}  // namespace picwell
