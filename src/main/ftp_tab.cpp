#include "main/ftp_tab.h"

#include "settings/password.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <type_traits>

namespace picwell {

using namespace form;

FtpTab::FtpTab(int n, Settings& settings, QWidget* parent)
    : QWidget(parent), n_(n), settings_(settings), binding_(this)
{
    const auto name = [n](const char* rest) { return QStringLiteral("p%1_").arg(n) + QLatin1String(rest); };
    const auto value = [this](auto member) {
        return [this, member]() -> auto& { return target().*member; };
    };
    // A list whose positions are the values of an enum of the model.
    const auto choice_list = [this](QComboBox* list, auto member) {
        using Enum = std::remove_reference_t<decltype(target().*member)>;
        binding_.list(
            list, [this, member] { return static_cast<int>(target().*member); },
            [this, member](int i) { target().*member = static_cast<Enum>(std::max(i, 0)); });
    };

    enabled_ = put_toggle<QCheckBox>(this, name("ftp_e"), QStringLiteral("有効"), 8, 6);
    binding_.flag(enabled_, value(&FtpTarget::enabled));
    connect(enabled_, &QCheckBox::toggled, this, [this] {
        if (!binding_.loading()) {
            emit enabled_toggled();
        }
    });
    {
        QLabel* label = put_label(this, QStringLiteral("方式"), 120, 6);
        auto* proto = new QComboBox(this);
        proto->setObjectName(name("ftp_proto"));
        proto->addItems({QStringLiteral("FTP"), QStringLiteral("FTPS (明示的TLS)"), QStringLiteral("SFTP")});
        proto->setGeometry(label->geometry().right() + 1 + gap, 5, 140, row + 2);
        choice_list(proto, &FtpTarget::protocol);
    }
    test_ = put_button(this, name("ftp_test"), QStringLiteral("転送テスト"), 420, 5, 92);
    connect(test_, &QPushButton::clicked, this, &FtpTab::test_clicked);

    // Labels URL / ID / PASS / DIR / 秘密鍵 share one column so the fields line up.
    const int field_x = 56;
    put_label(this, QStringLiteral("URL"), 8, 32);
    binding_.text(put_edit(this, name("ftp_url"), field_x, 32, 292, 200), value(&FtpTarget::server));
    {
        QLabel* label = put_label(this, QStringLiteral("文字コード"), 360, 32);
        auto* charset = new QComboBox(this);
        charset->setObjectName(name("ftp_charset"));
        charset->addItems({QStringLiteral("自動"), QStringLiteral("UTF-8"), QStringLiteral("Shift_JIS")});
        charset->setGeometry(label->geometry().right() + 1 + gap, 31, 515 - label->geometry().right() - 1 - gap,
                             row + 2);
        choice_list(charset, &FtpTarget::charset);
    }
    put_label(this, QStringLiteral("ID"), 8, 58);
    binding_.text(put_edit(this, name("ftp_id"), field_x, 58, 150, 32), value(&FtpTarget::user));
    QLabel* pass_label = put_label(this, QStringLiteral("PASS"), field_x + 150 + 14, 58);
    password_ = put_edit(this, name("ftp_pass"), pass_label->geometry().right() + 1 + gap, 58, 150, 32);
    password_->setEchoMode(QLineEdit::Password);
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*", whatever the style draws
    binding_.text(password_, [this]() -> QString& { return target().password.text; });
    // A new text in the field forgets that the stored password was unreadable.
    connect(password_, &QLineEdit::textChanged, this, [this] {
        if (!binding_.loading()) {
            target().password.unreadable = false;
            check_password();
        }
    });
    {
        // Why the typed password will not be saved, under the field and right of the folder.
        password_refused_ = new QLabel(this);
        password_refused_->setObjectName(name("ftp_pass_error"));
        password_refused_->setGeometry(356, 84, 515 - 356, 2 * row + 6);
        password_refused_->setWordWrap(true);
        password_refused_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        password_refused_->setStyleSheet(QStringLiteral("color: #c00000"));
        password_refused_->hide();
    }
    put_label(this, QStringLiteral("DIR"), 8, 84);
    binding_.text(put_edit(this, name("ftp_dir"), field_x, 84, 292, 160), value(&FtpTarget::folder));
    {
        put_label(this, QStringLiteral("秘密鍵"), 8, 110);
        key_ = put_edit(this, name("ftp_key"), field_x, 110, 292 - 26, 1024);
        key_->setToolTip(QStringLiteral("SFTPの鍵ファイル(空欄: パスワードでログイン)"));
        binding_.text(key_, value(&FtpTarget::key_file));
        auto* choose = new QToolButton(this);
        choose->setObjectName(name("ftp_keysel"));
        choose->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
        choose->setToolTip(QStringLiteral("鍵ファイルの選択"));
        choose->setGeometry(key_->geometry().right() + 3, 110, 24, row);
        connect(choose, &QToolButton::clicked, this, &FtpTab::key_file_clicked);
    }
    auto* pasv = put_toggle<QCheckBox>(this, name("ftp_pasv"), QStringLiteral("パッシブモード"), 8, 136);
    binding_.flag(pasv, value(&FtpTarget::passive));
    auto* replace = put_toggle<QCheckBox>(this, name("ftp_replace"), QStringLiteral("一時ファイル名で転送してから置き換える"),
                                          pasv->geometry().right() + 16, 136, true);
    binding_.flag(replace, value(&FtpTarget::replace));
    {
        // Beside the folder's row it would meet the password's warning; here it ends the row.
        auto* make = put_toggle<QCheckBox>(this, name("ftp_makedir"), QStringLiteral("フォルダ作成"), 0, 136);
        make->move(515 - make->width(), 136);
        make->setToolTip(QStringLiteral("サーバーにないフォルダ (DIR) を各階層作成してから転送します"));
        binding_.flag(make, value(&FtpTarget::make_folders));
    }
    auto* verify = put_toggle<QCheckBox>(this, name("ftp_verify"), QStringLiteral("サーバー証明書/ホスト鍵を確認する"), 8,
                                         162, true);
    binding_.flag(verify, value(&FtpTarget::verify));
    {
        QPushButton* clear = put_button(this, name("ftp_pinclear"), QStringLiteral("クリア"), 452, 161, 48);
        clear->move(512 - clear->width(), 161);
        connect(clear, &QPushButton::clicked, this, &FtpTab::pin_clear_clicked);
        const int x = verify->geometry().right() + 12;
        pin_ = put_edit(this, name("ftp_pin"), x, 162, clear->x() - 4 - x, 200);
        pin_->setReadOnly(true);
        pin_->setToolTip(QStringLiteral("初回接続で記録したサーバーの鍵"));
        binding_.text(pin_, value(&FtpTarget::pin));
    }

    {
        QGroupBox* group = put_group(this, QStringLiteral("アップロード間隔"), QRect(8, 190, 244, 88));
        auto* after = put_toggle<QRadioButton>(group, name("ftp_upload1"), QStringLiteral("画像取得直後"), 12, 18, true);
        auto* every = put_toggle<QRadioButton>(group, name("ftp_upload2"), QStringLiteral("間隔指定(分)"), 12, 40);
        binding_.choice(after, every, [this]() -> bool& { return target().interval.after_capture; });
        binding_.text(put_edit(group, name("ftp_interval"), every->geometry().right() + 8, 40, 30, 2),
                      [this]() -> QString& { return target().interval.minutes; });
        QLabel* range = put_label(group, QStringLiteral("※2～60の間で指定"), 30, 62);
        QLabel* next_caption = put_label(group, QStringLiteral("次回動作"), range->geometry().right() + 12, 62);
        next_ = new QLabel(QStringLiteral("00"), group);
        next_->setObjectName(name("ftp_next"));
        next_->setGeometry(next_caption->geometry().right() + 1 + gap, 62, next_->sizeHint().width(), row);
        put_label(group, QStringLiteral("分"), next_->geometry().right() + 1 + gap, 62);
    }
    {
        QGroupBox* group = put_group(this, QStringLiteral("転送後の動作"), QRect(8, 284, 244, 50));
        auto* keep = put_toggle<QRadioButton>(group, name("ftp_nodelete"), QStringLiteral("何もしない"), 12, 20, true);
        auto* remove = put_toggle<QRadioButton>(group, name("ftp_delete"), QStringLiteral("削除"), 130, 20);
        binding_.choice(remove, keep, value(&FtpTarget::remove_sent));
    }
    {
        QGroupBox* group = put_group(this, QStringLiteral("転送ファイル設定"), QRect(260, 190, 255, 144));
        QLineEdit* wildcard = nullptr;
        put_labelled_edit(group, QStringLiteral("ワイルドカード"), name("ftp_wild"), 10, 20, 140, 0, &wildcard);
        binding_.text(wildcard, value(&FtpTarget::wildcard));
        connect(wildcard, &QLineEdit::textChanged, this, [this] {
            if (!binding_.loading()) {
                emit wildcard_edited();
            }
        });
        auto* send_new = put_toggle<QCheckBox>(group, name("ftp_sendnew"), QStringLiteral("変更分のみ"), 10, 46);
        send_new->setToolTip(QStringLiteral("前回転送した時から大きさか更新日時が変わったファイルだけを転送します"));
        binding_.flag(send_new, value(&FtpTarget::send_new));
        list_ = put_text_box(group, name("ftp_filelist"), QRect(10, 70, 235, 66));
    }
    load();
}

void FtpTab::load()
{
    binding_.load();
    check_password();
}

void FtpTab::untick_enabled()
{
    enabled_->setChecked(false);
}

void FtpTab::set_key_file(const QString& file)
{
    key_->setText(file);
}

void FtpTab::show_pin()
{
    pin_->setText(target().pin);
}

void FtpTab::show_next_minute(const QString& text)
{
    next_->setText(text);
}

void FtpTab::show_list(const QString& text)
{
    list_->setPlainText(text);
}

void FtpTab::set_test_enabled(bool enabled)
{
    test_->setEnabled(enabled);
}

void FtpTab::check_password()
{
    if (target().password.unreadable) {
        password_refused_->setText(QStringLiteral("保存されているパスワードを読み込めません。入力し直してください"));
    } else if (!storable_password(password_->text())) {
        password_refused_->setText(QStringLiteral("このパスワードは保存できない文字を含みます"));
    } else {
        password_refused_->hide();
        return;
    }
    password_refused_->show();
}

}  // namespace picwell
