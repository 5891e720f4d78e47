#include "main/monitor_tab.h"

#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

namespace picwell {

using namespace form;

MonitorTab::MonitorTab(Settings& settings, QWidget* parent) : QWidget(parent), settings_(settings), binding_(this)
{
    const auto value = [this](auto member) {
        return [this, member]() -> auto& { return monitor().*member; };
    };
    QGroupBox* page = put_group(this, QStringLiteral("状態ページ"), QRect(8, 6, 507, 100));
    QLabel* port_label = put_label(page, QStringLiteral("ポート"), 12, 22);
    auto* port = new QSpinBox(page);
    port->setObjectName(QStringLiteral("mon_status_port"));
    port->setRange(0, 65535);
    port->setSpecialValueText(QStringLiteral("0=なし"));
    port->setToolTip(QStringLiteral("0=状態ページなし"));
    port->setGeometry(port_label->geometry().right() + 1 + gap, 22, 80, row);
    binding_.number(port, value(&MonitorSettings::status_port));
    load();
}

void MonitorTab::load()
{
    binding_.load();
}

}  // namespace picwell
