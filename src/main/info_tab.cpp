#include "main/info_tab.h"

#include "main/form_controls.h"

#include <QPlainTextEdit>

namespace picwell {

InfoTab::InfoTab(QWidget* parent) : QWidget(parent)
{
    log_box_ = form::put_text_box(this, QStringLiteral("log_disp"), QRect(8, 8, 505, 305));
}

}  // namespace picwell
