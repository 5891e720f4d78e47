#pragma once

#include "main/form_controls.h"
#include "settings/settings_model.h"

#include <QImage>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QImage;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace picwell {

// The tab "設定N": a view of camera page N of the settings. Each edit goes into the model at
// once; load() shows the model's values. Its buttons are handed on as signals.
class CameraTab final : public QWidget {
    Q_OBJECT
public:
    CameraTab(int n, Settings& settings, QWidget* parent = nullptr);

    int number() const { return n_; }
    void load();

    // The base second is fixed while the page is enabled.
    void lock_base_second();
    void untick_enabled();
    void set_folder(const QString& folder);
    void show_pin();
    void show_still(const QImage& preview, const QString& info);
    void set_test_enabled(bool enabled);
    // Opens the mask's editor over the last still; accepted, it writes MASK.
    void edit_mask();

signals:
    void enabled_toggled();
    void test_clicked();
    void folder_clicked();
    void pin_clear_clicked();

private:
    CameraPage& page() { return settings_.page(n_); }

    const int n_;
    Settings& settings_;
    form::ModelBinding binding_;
    QLineEdit* folder_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QComboBox* second_ = nullptr;
    QPushButton* test_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* info_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QImage last_still_; // the preview of the last capture, for the mask's editor
};

}  // namespace picwell
