#pragma once

#include "main/form_controls.h"
#include "settings/settings_model.h"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace picwell {

// The tab "監視": a view of the monitoring settings (the status page, when a page or
// target counts as failing, the offline mark, who is told of a change). Each edit goes
// into the model at once; load() shows the model's values.
class MonitorTab final : public QWidget {
    Q_OBJECT
public:
    MonitorTab(Settings& settings, QWidget* parent = nullptr);

    void load();
    // The health in one line, as the station last published it.
    void show_summary(const QString& line);
    // The SHA-256 fingerprint of the status page's TLS certificate ("" when it has none).
    void show_certificate(const QString& fingerprint);
    // The site's next sunrise and sunset, beside its latitude and longitude; in their place, in
    // red, why a latitude or longitude as typed is refused (the settings page's words).
    void show_sun(const QString& line);

signals:
    // The status page's address, port or password has been edited (focus left the field,
    // or Enter): the page follows from then on.
    void status_page_edited();
    // The site's latitude or longitude has been edited: its sun is shown anew.
    void site_edited();

private:
    MonitorSettings& monitor() { return settings_.monitor; }
    QLineEdit* password_field(QWidget* parent, const QString& name, int x, int y,
                              StoredPassword MonitorSettings::*member);

    Settings& settings_;
    form::ModelBinding binding_;
    QLabel* summary_ = nullptr;
    QLineEdit* certificate_ = nullptr;
    QLabel* sun_ = nullptr;
    QLineEdit* latitude_ = nullptr;
    QLineEdit* longitude_ = nullptr;
};

} // namespace picwell
