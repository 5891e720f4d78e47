// The mask's editor of a camera tab: "マスク…" opens the last still, a drag draws a rectangle,
// a drag inside one moves it, a right click removes it, OK writes MASK (in percent of the
// camera's own picture, also on a page turned by 180 degrees) and Cancel writes nothing.

#include "image/image_mask.h"
#include "fixtures/window_controls.h"
#include "main/camera_tab.h"
#include "main/mask_editor.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

using namespace picwell;

namespace {

void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void drag(QWidget* w, QPoint from, QPoint to)
{
    mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, from);
    mouse(w, QEvent::MouseMove, Qt::LeftButton, (from + to) / 2);
    mouse(w, QEvent::MouseMove, Qt::LeftButton, to);
    mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, to);
}

} // namespace

class TestMaskEditor : public QObject {
    Q_OBJECT
private slots:
    void edits_write_the_key_data();
    void edits_write_the_key();
    void cancel_writes_nothing();
};

void TestMaskEditor::edits_write_the_key_data()
{
    QTest::addColumn<bool>("rot180");
    QTest::addColumn<QString>("written");
    // The canvas is 480 × 360: (48,36)-(240,180) is 10,10,40,40 of what it shows; moved by
    // (48,36), 20,20,40,40; the second one, drawn and removed, leaves nothing.
    QTest::newRow("upright") << false << QStringLiteral("20,20,40,40");
    QTest::newRow("turned: the camera's own picture") << true << QStringLiteral("40,40,40,40");
}

void TestMaskEditor::edits_write_the_key()
{
    QFETCH(bool, rot180);
    QFETCH(QString, written);
    Settings settings = Settings::defaults();
    settings.page(2).turn180 = rot180;
    CameraTab tab(2, settings);
    QImage still(120, 90, QImage::Format_RGB888);
    still.fill(Qt::gray);
    tab.show_still(still, QString());
    test::combo(tab, test::pname(2, "mask_style"))->setCurrentIndex(1);
    QCOMPARE(settings.page(2).mask_style, 1);

    test::control<QPushButton>(tab, test::pname(2, "mask"))->click();
    auto* editor = tab.findChild<MaskEditor*>(QStringLiteral("mask_editor"));
    QVERIFY(editor != nullptr);
    QTRY_VERIFY(editor->isVisible());
    auto* canvas = test::control<MaskCanvas>(*editor, QStringLiteral("mask_canvas"));
    QCOMPARE(canvas->size(), QSize(480, 360));
    drag(canvas, {48, 36}, {240, 180});
    QCOMPARE(editor->text(), rot180 ? QStringLiteral("50,50,40,40") : QStringLiteral("10,10,40,40"));
    drag(canvas, {100, 100}, {148, 136});
    drag(canvas, {400, 300}, {450, 340});
    QCOMPARE(static_cast<int>(canvas->rects().size()), 2);
    mouse(canvas, QEvent::MouseButtonPress, Qt::RightButton, {420, 320});
    mouse(canvas, QEvent::MouseButtonRelease, Qt::RightButton, {420, 320});
    QVERIFY(settings.page(2).mask.isEmpty()); // nothing written before OK
    test::control<QDialogButtonBox>(*editor, QStringLiteral("mask_buttons"))->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(settings.page(2).mask, written);
    QVERIFY(parse_mask(settings.page(2).mask, 1).error.isEmpty());
}

void TestMaskEditor::cancel_writes_nothing()
{
    Settings settings = Settings::defaults();
    settings.page(1).mask = QStringLiteral("1,2,3,4");
    CameraTab tab(1, settings);
    test::control<QPushButton>(tab, test::pname(1, "mask"))->click();
    auto* editor = tab.findChild<MaskEditor*>(QStringLiteral("mask_editor"));
    QVERIFY(editor != nullptr);
    test::control<QPushButton>(*editor, QStringLiteral("mask_clear"))->click();
    QCOMPARE(editor->text(), QString());
    test::control<QDialogButtonBox>(*editor, QStringLiteral("mask_buttons"))->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(settings.page(1).mask, QStringLiteral("1,2,3,4"));
}

QTEST_MAIN(TestMaskEditor)
#include "test_mask_editor.moc"
