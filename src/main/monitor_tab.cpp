#include "main/monitor_tab.h"

#include "settings/setting_input.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace picwell {

using namespace form;

namespace {

QSpinBox* put_minutes(QWidget* parent, const QString& name, int x, int y, int min, int max)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(min, max);
    box->setGeometry(x, y, 72, row);
    return box;
}

} // namespace

MonitorTab::MonitorTab(Settings& settings, QWidget* parent) : QWidget(parent), settings_(settings), binding_(this)
{
    const auto value = [this](auto member) {
        return [ this, member ]() -> auto&
        {
            return monitor().*member;
        };
    };
    QLineEdit* field = nullptr;
    {
        QGroupBox* page = put_group(this, QStringLiteral("状態ページ"), QRect(8, 6, 507, 78));
        int x = put_labelled_edit(page, QStringLiteral("アドレス"), QStringLiteral("mon_status_addr"), 12, 20, 150, 64,
                                  &field);
        field->setToolTip(QStringLiteral("127.0.0.1 以外ではパスワードが必要です"));
        binding_.text(field, value(&MonitorSettings::status_address));
        connect(field, &QLineEdit::editingFinished, this, &MonitorTab::status_page_edited);
        QLabel* port_label = put_label(page, QStringLiteral("ポート"), x + 16, 20);
        auto* port = new QSpinBox(page);
        port->setObjectName(QStringLiteral("mon_status_port"));
        port->setRange(0, 65535);
        port->setSpecialValueText(QStringLiteral("0=なし"));
        port->setToolTip(QStringLiteral("0=状態ページなし"));
        port->setGeometry(port_label->geometry().right() + 1 + gap, 20, 80, row);
        binding_.number(port, value(&MonitorSettings::status_port));
        connect(port, &QSpinBox::editingFinished, this, &MonitorTab::status_page_edited);
        // Which Picwell this is, on the page and in every alert; read at the moment of use.
        QLabel* name_label = put_label(page, QStringLiteral("名前"), port->geometry().right() + 16, 20);
        const int name_x = name_label->geometry().right() + 1 + gap;
        QLineEdit* name = put_edit(page, QStringLiteral("mon_name"), name_x, 20, 495 - name_x, 128);
        name->setToolTip(QStringLiteral("状態ページと通知に出す名前 (空欄: ホスト名。設定ファイルが imgrelay.ini 以外ならその名前も)"));
        binding_.text(name, value(&MonitorSettings::instance));
        QLabel* pass_label = put_label(page, QStringLiteral("パスワード"), 12, 46);
        QLineEdit* pass =
            password_field(page, QStringLiteral("mon_status_pass"), pass_label->geometry().right() + 1 + gap, 46,
                           &MonitorSettings::status_password);
        connect(pass, &QLineEdit::editingFinished, this, &MonitorTab::status_page_edited);
        QLabel* user = put_label(page, QStringLiteral("(ユーザー名 picwell)"), pass->geometry().right() + 8, 46);
        auto* tls = new QCheckBox(QStringLiteral("TLS (https)"), page);
        tls->setObjectName(QStringLiteral("status_tls"));
        tls->setToolTip(QStringLiteral("127.0.0.1 以外で設定ページを使うには必要です"));
        tls->setGeometry(user->geometry().right() + 16, 46, 100, row);
        binding_.flag(tls, value(&MonitorSettings::status_tls));
        connect(tls, &QCheckBox::toggled, this, [this] {
            if (!binding_.loading()) {
                emit status_page_edited();
            }
        });
    }
    {
        QGroupBox* judge = put_group(this, QStringLiteral("異常の判定"), QRect(8, 90, 507, 50));
        QLabel* alert_label = put_label(judge, QStringLiteral("連続失敗(分)"), 12, 20);
        QSpinBox* alert = put_minutes(judge, QStringLiteral("mon_alert_minutes"),
                                      alert_label->geometry().right() + 1 + gap, 20, 1, max_alert_minutes);
        binding_.number(alert, value(&MonitorSettings::alert_minutes));
        QLabel* offline_label =
            put_label(judge, QStringLiteral("オフライン表示(分)"), alert->geometry().right() + 24, 20);
        QSpinBox* offline = put_minutes(judge, QStringLiteral("mon_offline_minutes"),
                                        offline_label->geometry().right() + 1 + gap, 20, 0, max_alert_minutes);
        offline->setSpecialValueText(QStringLiteral("0=しない"));
        binding_.number(offline, value(&MonitorSettings::offline_minutes));
    }
    {
        QGroupBox* tell = put_group(this, QStringLiteral("通知"), QRect(8, 146, 507, 130));
        // Labels share one column so the fields line up.
        const int field_x = 80;
        put_label(tell, QStringLiteral("Webhook"), 12, 20);
        binding_.text(put_edit(tell, QStringLiteral("mon_webhook"), field_x, 20, 415, 1024),
                      value(&MonitorSettings::webhook));
        put_label(tell, QStringLiteral("メールURL"), 12, 46);
        QLineEdit* url = put_edit(tell, QStringLiteral("mon_mail_url"), field_x, 46, 180, 256);
        url->setToolTip(QStringLiteral("smtp://ホスト:ポート または smtps://ホスト:ポート"));
        binding_.text(url, value(&MonitorSettings::mail_url));
        QLabel* from_label = put_label(tell, QStringLiteral("差出人"), url->geometry().right() + 12, 46);
        const int from_x = from_label->geometry().right() + 1 + gap;
        binding_.text(put_edit(tell, QStringLiteral("mon_mail_from"), from_x, 46, 495 - from_x, 256),
                      value(&MonitorSettings::mail_from));
        put_label(tell, QStringLiteral("宛先"), 12, 72);
        QLineEdit* to = put_edit(tell, QStringLiteral("mon_mail_to"), field_x, 72, 415, 1024);
        to->setToolTip(QStringLiteral("複数は \",\" で区切ります"));
        binding_.text(to, value(&MonitorSettings::mail_to));
        put_label(tell, QStringLiteral("ID"), 12, 98);
        binding_.text(put_edit(tell, QStringLiteral("mon_mail_id"), field_x, 98, 150, 256),
                      value(&MonitorSettings::mail_user));
        QLabel* pass_label = put_label(tell, QStringLiteral("PASS"), field_x + 150 + 14, 98);
        password_field(tell, QStringLiteral("mon_mail_pass"), pass_label->geometry().right() + 1 + gap, 98,
                       &MonitorSettings::mail_password);
    }
    {
        QLabel* caption = put_label(this, QStringLiteral("現在の状態"), 16, 282);
        summary_ = new QLabel(this);
        summary_->setObjectName(QStringLiteral("mon_summary"));
        summary_->setFont(fixed_font(12));
        const int x = caption->geometry().right() + 1 + gap;
        summary_->setGeometry(x, 282, 515 - x, row);
        // The status page's certificate, for comparing with what a browser shows: a
        // read-only field, so the whole fingerprint can be selected and copied.
        QLabel* certificate_caption = put_label(this, QStringLiteral("証明書 SHA-256"), 16, 305);
        const int field_x = certificate_caption->geometry().right() + 1 + gap;
        certificate_ = put_edit(this, QStringLiteral("mon_certificate"), field_x, 305, 515 - field_x, 128);
        certificate_->setReadOnly(true);
        certificate_->setFont(fixed_font(12));
        certificate_->setText(QStringLiteral("-"));
    }
    {
        // Where the cameras stand, for the pages that capture only in daylight.
        const auto site = [this](QString SiteSettings::*member) {
            return [this, member]() -> QString& { return settings_.site.*member; };
        };
        int x = put_labelled_edit(this, QStringLiteral("緯度"), QStringLiteral("site_lat"), 16, 328, 72, 32, &latitude_);
        x = put_labelled_edit(this, QStringLiteral("経度"), QStringLiteral("site_lon"), x + 8, 328, 72, 32, &longitude_);
        latitude_->setToolTip(QStringLiteral("度、小数可。北が正 (例 35.6812)"));
        longitude_->setToolTip(QStringLiteral("度、小数可。東が正 (例 139.7671)"));
        binding_.text(latitude_, site(&SiteSettings::latitude));
        binding_.text(longitude_, site(&SiteSettings::longitude));
        for (QLineEdit* field : {latitude_, longitude_}) {
            connect(field, &QLineEdit::editingFinished, this, &MonitorTab::site_edited);
        }
        sun_ = put_label(this, QString(), x + 8, 328);
        sun_->setObjectName(QStringLiteral("site_sun"));
        sun_->setGeometry(x + 8, 328, 515 - x - 8, row);
    }
    load();
}

void MonitorTab::show_summary(const QString& line)
{
    summary_->setText(line);
}

void MonitorTab::show_sun(const QString& line)
{
    // The window keeps what is typed, as in its other fields; a place the station cannot read
    // is marked here, where the sun would be.
    std::optional<QString> refusal;
    for (const auto& [field, key] : {std::pair{latitude_, "LAT"}, std::pair{longitude_, "LON"}}) {
        if (!refusal) {
            refusal = degrees_refusal(*find_setting_value(QStringLiteral("SITE"), QString::fromLatin1(key)), field->text());
        }
    }
    const QString text = refusal.value_or(line);
    sun_->setText(text);
    sun_->setToolTip(text);
    sun_->setStyleSheet(refusal ? QStringLiteral("color: #c00000") : QString());
}

void MonitorTab::show_certificate(const QString& fingerprint)
{
    certificate_->setText(fingerprint.isEmpty() ? QStringLiteral("-") : fingerprint);
    certificate_->setCursorPosition(0);
    certificate_->setToolTip(fingerprint);
}

// A password field shows stars only; a new text forgets that the stored one was unreadable.
QLineEdit* MonitorTab::password_field(QWidget* parent, const QString& name, int x, int y,
                                      StoredPassword MonitorSettings::*member)
{
    QLineEdit* field = put_edit(parent, name, x, y, 150, 64);
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    binding_.text(field, [this, member]() -> QString& { return (monitor().*member).text; });
    connect(field, &QLineEdit::textChanged, this, [this, member] {
        if (!binding_.loading()) {
            (monitor().*member).unreadable = false;
        }
    });
    return field;
}

void MonitorTab::load()
{
    binding_.load();
}

} // namespace picwell
