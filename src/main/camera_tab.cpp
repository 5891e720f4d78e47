#include "main/camera_tab.h"

#include "main/mask_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>

namespace picwell {

using namespace form;

CameraTab::CameraTab(int n, Settings& settings, QWidget* parent)
    : QWidget(parent), n_(n), settings_(settings), binding_(this)
{
    const auto name = [n](const char* rest) { return QStringLiteral("p%1_").arg(n) + QLatin1String(rest); };
    const auto value = [this](auto member) {
        return [this, member]() -> auto& { return page().*member; };
    };

    QLineEdit* url = nullptr;
    put_labelled_edit(this, QStringLiteral("URL"), name("url"), 8, 6, 470, 0, &url);
    binding_.text(url, value(&CameraPage::url));

    {
        QLabel* label = put_label(this, QStringLiteral("記録フォルダ(ローカル)"), 8, 32);
        const int x = 8 + label->width() + gap;
        const int button_x = 515 - 24;
        folder_ = put_edit(this, name("dir"), x, 32, button_x - 2 - x);
        binding_.text(folder_, value(&CameraPage::folder));
        auto* choose = new QToolButton(this);
        choose->setObjectName(name("dir_sel"));
        choose->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        choose->setToolTip(QStringLiteral("フォルダの選択"));
        choose->setGeometry(button_x, 32, 24, row);
        connect(choose, &QToolButton::clicked, this, &CameraTab::folder_clicked);
    }

    {
        enabled_ = put_toggle<QCheckBox>(this, name("e"), QStringLiteral("有効にする"), 8, 58);
        binding_.flag(enabled_, value(&CameraPage::enabled));
        connect(enabled_, &QCheckBox::toggled, this, [this] {
            if (!binding_.loading()) {
                emit enabled_toggled();
            }
        });
        QLabel* label = put_label(this, QStringLiteral("動作基準秒"), enabled_->geometry().right() + 16, 58);
        second_ = new QComboBox(this);
        second_->setObjectName(name("get_s"));
        second_->setEditable(false);
        for (int i = 0; i < 60; ++i) {
            second_->addItem(two_digits(i));
        }
        second_->setGeometry(label->geometry().right() + 1 + gap, 58, 52, row);
        add_base_second_keys(second_, n >= 3);
        binding_.index(second_, value(&CameraPage::base_second));
        test_ = put_button(this, name("testbutton"), QStringLiteral("取得テスト"), second_->geometry().right() + 16, 57, 84);
        connect(test_, &QPushButton::clicked, this, &CameraTab::test_clicked);
        // The privacy mask: drawn over the last still; its style beside it.
        QPushButton* mask = put_button(this, name("mask"), QStringLiteral("マスク…"), test_->geometry().right() + 12, 57, 64);
        mask->setToolTip(QStringLiteral("公開しない部分を最後の画像の上で指定します"));
        connect(mask, &QPushButton::clicked, this, &CameraTab::edit_mask);
        auto* style = new QComboBox(this);
        style->setObjectName(name("mask_style"));
        style->addItems({QStringLiteral("黒塗り"), QStringLiteral("モザイク")});
        style->setToolTip(QStringLiteral("マスクの塗り方"));
        style->setGeometry(mask->geometry().right() + 4, 58, 515 - mask->geometry().right() - 4, row);
        binding_.index(style, value(&CameraPage::mask_style));
    }

    // Output sizes 1-4 as a table left of the preview: the captions once above their
    // columns, then one line a size (the box "作成" and its fields; size 4's turn at its end).
    const int size_step = row + 2;
    const int sizes_y = 102;
    const int width_x = 63, height_x = 105, quality_x = 147, name_x = 189, name_width = 104;
    const auto put_heading = [this](const QString& text, int x) {
        QLabel* heading = put_label(this, text, x, 84);
        heading->resize(heading->width(), 16);
    };
    put_heading(QStringLiteral("横"), width_x);
    put_heading(QStringLiteral("縦"), height_x);
    put_heading(QStringLiteral("圧縮率"), quality_x);
    put_heading(QStringLiteral("ファイル名"), name_x);
    for (int k = 1; k <= image_sizes; ++k) {
        const int y = sizes_y + (k - 1) * size_step;
        const auto sname = [n, k](const char* rest) {
            return QStringLiteral("p%1_i%2_").arg(n).arg(k) + QLatin1String(rest);
        };
        const auto size = [this, k](auto member) {
            return [this, k, member]() -> auto& { return page().size(k).*member; };
        };
        auto* make = put_toggle<QCheckBox>(this, sname("e"), QStringLiteral("作成"), 8, y);
        make->setToolTip(QStringLiteral("サイズ%1を作成します").arg(k));
        binding_.flag(make, size(&ImageSize::enabled));
        QLineEdit* field = put_edit(this, sname("w"), width_x, y, 36, 3);
        binding_.text(field, size(&ImageSize::width));
        field = put_edit(this, sname("h"), height_x, y, 36, 3);
        binding_.text(field, size(&ImageSize::height));
        field = put_edit(this, sname("comp"), quality_x, y, 30, 2);
        binding_.text(field, size(&ImageSize::quality));
        field = put_edit(this, sname("name"), name_x, y, name_width, 32);
        binding_.text(field, size(&ImageSize::name));
        if (k == 4) {
            auto* turn =
                put_toggle<QCheckBox>(this, sname("r"), QStringLiteral("90度回転"), name_x + name_width + 6, y, true);
            binding_.flag(turn, value(&CameraPage::size4_turn90));
        }
    }

    // The daily film: a group of its own below the sizes.
    {
        const QString hint = QStringLiteral("前日の画像から動画(mp4)を作成します");
        const int y = sizes_y + image_sizes * size_step + 2;
        QGroupBox* group = put_group(this, QStringLiteral("毎日の動画"), QRect(8, y, 372, 70));
        group->setToolTip(hint);
        auto* film = put_toggle<QCheckBox>(group, name("tl"), QStringLiteral("タイムラプス"), 10, 20);
        film->setToolTip(hint);
        binding_.flag(film, value(&CameraPage::timelapse));
        QLabel* label = put_label(group, QStringLiteral("サイズ"), film->geometry().right() + 16, 20);
        auto* size = new QComboBox(group);
        size->setObjectName(name("tl_size"));
        for (int k = 1; k <= image_sizes; ++k) {
            size->addItem(QString::number(k));
        }
        size->setToolTip(QStringLiteral("動画にする出力サイズ(1〜4)"));
        size->setGeometry(label->geometry().right() + 1 + gap, 20, 44, row);
        binding_.list(
            size, [this] { return page().film_size - 1; }, [this](int i) { page().film_size = i + 1; });
        auto* fps = new QSpinBox(group);
        fps->setObjectName(name("tl_fps"));
        fps->setRange(1, max_film_fps);
        fps->setSuffix(QStringLiteral(" fps"));
        fps->setToolTip(QStringLiteral("1秒あたりのコマ数"));
        fps->setGeometry(size->geometry().right() + 12, 20, 68, row);
        binding_.number(fps, value(&CameraPage::film_fps));

        label = put_label(group, QStringLiteral("作成時刻"), 10, 44);
        auto* hour = new QSpinBox(group);
        hour->setObjectName(name("tl_hour"));
        hour->setRange(0, 23);
        hour->setSuffix(QStringLiteral("時05分"));
        hour->setToolTip(QStringLiteral("前日分の動画をこの時刻に作成します"));
        hour->setGeometry(label->geometry().right() + 1 + gap, 44, 88, row);
        binding_.number(hour, value(&CameraPage::film_hour));
        QLabel* name_label = put_label(group, QStringLiteral("名前"), hour->geometry().right() + 16, 44);
        QLabel* mp4 = put_label(group, QStringLiteral(".mp4"), 0, 44);
        mp4->move(group->width() - 10 - mp4->width(), 44);
        const int film_name_x = name_label->geometry().right() + 1 + gap;
        QLineEdit* film_name = put_edit(group, name("tl_name"), film_name_x, 44, mp4->x() - 1 - film_name_x, 32);
        film_name->setToolTip(QStringLiteral("動画のファイル名(.mp4 が付きます)"));
        binding_.text(film_name, value(&CameraPage::film_name));
    }

    // Preview and the capture run's information text, right of the sizes.
    preview_ = new QLabel(this);
    preview_->setObjectName(name("image"));
    preview_->setGeometry(388, 86, 120, 90);
    preview_->setScaledContents(true);
    preview_->setAutoFillBackground(true);
    preview_->setBackgroundRole(QPalette::Dark);
    info_ = new QLabel(QString(5, QChar(0x3000)), this);
    info_->setObjectName(name("info"));
    // Two lines: the image size and "2026/12/31 23:59:59" of the run.
    info_->setGeometry(388, 180, 132, 32);
    info_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    {
        // The HTTPS or rtsps:// camera's trust recorded at its first download: its own key, or
        // "ca-verified".
        put_label(this, QStringLiteral("証明書"), 388, 216);
        pin_ = put_edit(this, name("certpin"), 388, 240, 124, 200);
        pin_->setReadOnly(true);
        pin_->setToolTip(QStringLiteral("初回取得で記録したカメラの証明書(公開鍵)"));
        binding_.text(pin_, value(&CameraPage::cert_pin));
        QPushButton* clear = put_button(this, name("certpin_clear"), QStringLiteral("クリア"), 452, 214, 48);
        clear->move(512 - clear->width(), 214);
        connect(clear, &QPushButton::clicked, this, &CameraTab::pin_clear_clicked);
    }

    // Caption and the other image options, below the film.
    const int y = sizes_y + image_sizes * size_step + 2 + 75;
    const int options_x = 224;
    binding_.flag(put_toggle<QCheckBox>(this, name("cap_e"), QStringLiteral("キャプションを入れる"), 8, y),
                  value(&CameraPage::caption_on));
    put_label(this, QStringLiteral("キャプション文字列"), 8, y + row + 1);
    binding_.text(put_edit(this, name("caption"), 8, y + 2 * (row + 1), options_x - 8 - 8),
                  value(&CameraPage::caption));
    auto* stamp =
        put_toggle<QCheckBox>(this, name("timestamp_e"), QStringLiteral("タイムスタンプを入れる"), options_x, y);
    binding_.flag(stamp, value(&CameraPage::timestamp));
    binding_.flag(put_toggle<QCheckBox>(this, name("180rev"), QStringLiteral("180度回転"), stamp->geometry().right() + 16, y),
                  value(&CameraPage::turn180));
    binding_.flag(
        put_toggle<QCheckBox>(this, name("justtime"), QStringLiteral("毎正時ファイルを作る"), options_x, y + row + 1),
        value(&CameraPage::hourly));
    auto* yearly =
        put_toggle<QCheckBox>(this, name("nen"), QStringLiteral("通年ファイル(1h毎)作成"), options_x, y + 2 * (row + 1));
    binding_.flag(yearly, value(&CameraPage::yearly));
    {
        QLabel* label = put_label(this, QStringLiteral("保存日数"), yearly->geometry().right() + 8, yearly->y());
        auto* days = new QSpinBox(this);
        days->setObjectName(name("keepdays"));
        days->setRange(0, max_keep_days);
        // The hint shows in the box itself at 0: a label beside it would not fit the tab.
        days->setSpecialValueText(QStringLiteral("0=無期限"));
        days->setToolTip(QStringLiteral("0=無期限"));
        const int x = label->geometry().right() + 1 + gap;
        days->setGeometry(x, yearly->y(), 515 - x, row);
        binding_.number(days, value(&CameraPage::keep_days));
    }
    {
        // The daylight schedule (its minutes around sunrise and sunset are set on the settings
        // page or in the file: the tab has no room for them).
        auto* daylight =
            put_toggle<QCheckBox>(this, name("daylight"), QStringLiteral("昼間だけ取得"), 392, y + row + 1);
        daylight->setToolTip(QStringLiteral("日の出前から日の入り後までだけ取得します (緯度・経度はタブ「監視」、"
                                            "前後の分数は SUN_BEFORE, SUN_AFTER)"));
        binding_.flag(daylight, value(&CameraPage::daylight));
    }
    load();
}

void CameraTab::load()
{
    binding_.load();
}

void CameraTab::lock_base_second()
{
    // An enabled page keeps its base second until it is disabled again.
    second_->setEnabled(!page().enabled);
}

void CameraTab::untick_enabled()
{
    enabled_->setChecked(false);
}

void CameraTab::set_folder(const QString& folder)
{
    folder_->setText(folder);
}

void CameraTab::show_pin()
{
    pin_->setText(page().cert_pin);
}

void CameraTab::show_still(const QImage& preview, const QString& info)
{
    last_still_ = preview;
    preview_->setPixmap(QPixmap::fromImage(preview));
    info_->setText(info);
}

void CameraTab::edit_mask()
{
    auto* editor = new MaskEditor(last_still_, page().turn180, page().mask, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor] {
        page().mask = editor->text();
    });
    editor->open();
}

void CameraTab::set_test_enabled(bool enabled)
{
    test_->setEnabled(enabled);
}

}  // namespace picwell
