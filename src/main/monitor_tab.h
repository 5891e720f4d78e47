#pragma once

#include "main/form_controls.h"
#include "settings/settings_model.h"

#include <QWidget>

namespace picwell {

// The tab "監視": a view of the monitoring settings (the status page). Each edit goes into
// the model at once; load() shows the model's values.
class MonitorTab final : public QWidget {
    Q_OBJECT
public:
    MonitorTab(Settings& settings, QWidget* parent = nullptr);

    void load();

private:
    MonitorSettings& monitor() { return settings_.monitor; }

    Settings& settings_;
    form::ModelBinding binding_;
};

}  // namespace picwell
