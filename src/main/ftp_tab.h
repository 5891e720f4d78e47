#pragma once

#include "main/form_controls.h"
#include "settings/settings_model.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace picwell {

// The tab "FTPN": a view of FTP target N of the settings. Each edit goes into the model at
// once; load() shows the model's values. Its buttons are handed on as signals.
class FtpTab final : public QWidget {
    Q_OBJECT
public:
    FtpTab(int n, Settings& settings, QWidget* parent = nullptr);

    int number() const { return n_; }
    void load();

    void untick_enabled();
    void set_key_file(const QString& file);
    void show_pin();
    void show_next_minute(const QString& text);
    void show_list(const QString& text);
    void set_test_enabled(bool enabled);
    // Shows under the password field whether its text cannot be stored exactly, or the
    // stored password could not be read.
    void check_password();

signals:
    void enabled_toggled();
    void test_clicked();
    void key_file_clicked();
    void pin_clear_clicked();
    void wildcard_edited();

private:
    FtpTarget& target() { return settings_.target(n_); }

    const int n_;
    Settings& settings_;
    form::ModelBinding binding_;
    QCheckBox* enabled_ = nullptr;
    QPushButton* test_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* password_refused_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLabel* next_ = nullptr;
    QPlainTextEdit* list_ = nullptr;
};

}  // namespace picwell
