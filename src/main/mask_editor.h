#pragma once

// The privacy mask of one camera page drawn over its last still: a drag on the picture draws
// a rectangle, a drag inside one moves it, a right click (or "削除" for the chosen one)
// removes it. The rectangles are kept in percent of the camera's own picture: a page turned
// by 180 degrees shows its still turned, and the editor turns them back.

#include "image/image_mask.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <vector>

namespace picwell {

class MaskCanvas final : public QWidget {
    Q_OBJECT
public:
    MaskCanvas(const QImage& still, bool rot180, std::vector<MaskRect> rects, QWidget* parent = nullptr);

    const std::vector<MaskRect>& rects() const { return rects_; }
    void remove_chosen();
    void clear();

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF shown(const MaskRect& r) const; // in widget pixels
    MaskRect from_shown(const QRectF& r) const;
    int rect_at(const QPointF& p) const;

    QImage still_;
    bool rot180_;
    std::vector<MaskRect> rects_;
    int chosen_ = -1;
    enum class Drag { none, draw, move } drag_ = Drag::none;
    QPointF anchor_;
    QRectF start_;
};

// The dialog of the button "マスク…"; its text() is the setting MASK once accepted.
class MaskEditor final : public QDialog {
    Q_OBJECT
public:
    MaskEditor(const QImage& still, bool rot180, const QString& mask, QWidget* parent = nullptr);
    QString text() const;

private:
    MaskCanvas* canvas_ = nullptr;
};

} // namespace picwell
