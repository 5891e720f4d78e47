#include "main/mask_editor.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace picwell {

namespace {

constexpr int canvas_w = 480;
constexpr int canvas_h = 360;

} // namespace

MaskCanvas::MaskCanvas(const QImage& still, bool rot180, std::vector<MaskRect> rects, QWidget* parent)
    : QWidget(parent), still_(still), rot180_(rot180), rects_(std::move(rects))
{
    setObjectName(QStringLiteral("mask_canvas"));
    setFixedSize(canvas_w, canvas_h);
    setCursor(Qt::CrossCursor);
}

QRectF MaskCanvas::shown(const MaskRect& r) const
{
    // The preview shows the still turned as the outputs are; the mask is the camera's own.
    const double x = rot180_ ? 100 - r.x - r.w : r.x;
    const double y = rot180_ ? 100 - r.y - r.h : r.y;
    return {x * width() / 100.0, y * height() / 100.0, r.w * width() / 100.0, r.h * height() / 100.0};
}

MaskRect MaskCanvas::from_shown(const QRectF& shown_rect) const
{
    const QRectF r = shown_rect.normalized().intersected(QRectF(rect()));
    const auto round2 = [](double v) { return std::clamp(std::round(v * 100.0) / 100.0, 0.0, 100.0); };
    const double w = round2(r.width() * 100.0 / width());
    const double h = round2(r.height() * 100.0 / height());
    double x = round2(r.x() * 100.0 / width());
    double y = round2(r.y() * 100.0 / height());
    if (rot180_) {
        x = std::max(0.0, round2(100 - x - w));
        y = std::max(0.0, round2(100 - y - h));
    }
    return {x, y, w, h};
}

int MaskCanvas::rect_at(const QPointF& p) const
{
    for (int i = static_cast<int>(rects_.size()) - 1; i >= 0; --i) {
        if (shown(rects_[static_cast<size_t>(i)]).contains(p)) {
            return i;
        }
    }
    return -1;
}

void MaskCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (still_.isNull()) {
        painter.fillRect(rect(), palette().color(QPalette::Dark));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("まだ画像がありません"));
    } else {
        painter.drawImage(rect(), still_);
    }
    for (size_t i = 0; i < rects_.size(); ++i) {
        const bool chosen = static_cast<int>(i) == chosen_;
        painter.setPen(QPen(chosen ? Qt::yellow : Qt::red, 2));
        painter.setBrush(QColor(0, 0, 0, 140));
        painter.drawRect(shown(rects_[i]));
    }
}

void MaskCanvas::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    const int hit = rect_at(p);
    if (event->button() == Qt::RightButton) {
        if (hit >= 0) {
            chosen_ = hit;
            remove_chosen();
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    anchor_ = p;
    if (hit >= 0) {
        chosen_ = hit;
        drag_ = Drag::move;
        start_ = shown(rects_[static_cast<size_t>(hit)]);
    } else if (rects_.size() < static_cast<size_t>(max_mask_rects)) {
        rects_.push_back(from_shown(QRectF(p, p)));
        chosen_ = static_cast<int>(rects_.size()) - 1;
        drag_ = Drag::draw;
    }
    update();
}

void MaskCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_ == Drag::none || chosen_ < 0) {
        return;
    }
    const QPointF p = event->position();
    MaskRect& r = rects_[static_cast<size_t>(chosen_)];
    if (drag_ == Drag::draw) {
        r = from_shown(QRectF(anchor_, p));
    } else {
        // Moved whole, kept inside the picture.
        QRectF moved = start_.translated(p - anchor_);
        moved.moveLeft(std::clamp(moved.left(), 0.0, width() - moved.width()));
        moved.moveTop(std::clamp(moved.top(), 0.0, height() - moved.height()));
        r = from_shown(moved);
    }
    update();
}

void MaskCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (drag_ == Drag::none) {
        return;
    }
    mouseMoveEvent(event);
    // A click without a drag draws nothing.
    if (drag_ == Drag::draw && chosen_ >= 0) {
        const MaskRect& r = rects_[static_cast<size_t>(chosen_)];
        if (r.w <= 0 || r.h <= 0) {
            rects_.erase(rects_.begin() + chosen_);
            chosen_ = -1;
        }
    }
    drag_ = Drag::none;
    update();
    emit changed();
}

void MaskCanvas::remove_chosen()
{
    if (chosen_ >= 0 && chosen_ < static_cast<int>(rects_.size())) {
        rects_.erase(rects_.begin() + chosen_);
    }
    chosen_ = -1;
    update();
    emit changed();
}

void MaskCanvas::clear()
{
    rects_.clear();
    chosen_ = -1;
    update();
    emit changed();
}

MaskEditor::MaskEditor(const QImage& still, bool rot180, const QString& mask, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mask_editor"));
    setWindowTitle(QStringLiteral("マスク"));
    const StillMask current = parse_mask(mask, 0);
    canvas_ = new MaskCanvas(still, rot180, current.rects, this);
    auto* hint =
        new QLabel(QStringLiteral("ドラッグで長方形を描く (最大%1個)・長方形をドラッグで移動・右クリックで削除")
                       .arg(max_mask_rects),
                   this);
    hint->setWordWrap(true);
    auto* remove = new QPushButton(QStringLiteral("削除"), this);
    remove->setObjectName(QStringLiteral("mask_remove"));
    auto* clear = new QPushButton(QStringLiteral("すべて削除"), this);
    clear->setObjectName(QStringLiteral("mask_clear"));
    connect(remove, &QPushButton::clicked, canvas_, &MaskCanvas::remove_chosen);
    connect(clear, &QPushButton::clicked, canvas_, &MaskCanvas::clear);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("mask_buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(remove);
    row->addWidget(clear);
    row->addStretch();
    row->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    if (!current.error.isEmpty()) {
        // The setting as typed could not be read: what is drawn here replaces it.
        auto* wrong = new QLabel(QStringLiteral("マスクの設定が正しくありません: ") + current.error, this);
        wrong->setWordWrap(true);
        layout->addWidget(wrong);
    }
    layout->addWidget(canvas_);
    layout->addLayout(row);
}

QString MaskEditor::text() const
{
    return mask_text(canvas_->rects());
}

} // namespace picwell
