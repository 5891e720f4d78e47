#pragma once

// The pieces the window's tabs are laid out with: fixed positions (the window is not
// resizable), text widths from the font so that no Japanese caption is clipped.

#include <QFont>
#include <QRect>
#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace picwell::form {

inline constexpr int row = 21;  // height of one line of fields
inline constexpr int gap = 4;   // between a label and its field

QFont window_font();
QFont fixed_font(int pixels);

QLabel* put_label(QWidget* parent, const QString& text, int x, int y);
// `typed_limit`: how many characters the user may type; a longer text the settings load
// puts into the field stays whole.
QLineEdit* put_edit(QWidget* parent, const QString& name, int x, int y, int width, int typed_limit = 0);
// A label followed by its field; `field` receives the field. Returns the x just right of it.
int put_labelled_edit(QWidget* parent, const QString& caption, const QString& name, int x, int y, int width,
                      int typed_limit, QLineEdit** field);
QPushButton* put_button(QWidget* parent, const QString& name, const QString& text, int x, int y, int width);
QPlainTextEdit* put_text_box(QWidget* parent, const QString& name, const QRect& geometry);
QGroupBox* put_group(QWidget* parent, const QString& title, const QRect& geometry);

// A check box or radio button.
template <class Button>
Button* put_toggle(QWidget* parent, const QString& name, const QString& text, int x, int y, bool on = false)
{
    auto* button = new Button(text, parent);
    button->setObjectName(name);
    button->setChecked(on);
    button->setGeometry(x, y, button->sizeHint().width(), row);
    return button;
}

// Keyboard choice in a base-second list. Without `collect` a typed character steps to the
// next item that begins with it; with it, characters typed less than 500 ms apart are
// collected and the first item that begins with them is taken ("3", "5" gives "35").
void add_base_second_keys(QComboBox* box, bool collect);

QString two_digits(int i);

}  // namespace picwell::form

class QAbstractButton;
class QObject;
class QSpinBox;

#include <functional>
#include <vector>

namespace picwell::form {

// Ties controls to values of the settings model: each edit writes its value into the model
// at once; load() puts the model's values into the controls (without writing them back).
class ModelBinding {
public:
    explicit ModelBinding(QObject* context) : context_(context) {}

    void text(QLineEdit* field, std::function<QString&()> value);
    void flag(QAbstractButton* box, std::function<bool&()> value);
    // Two radio buttons of one group: `on` selected is true.
    void choice(QAbstractButton* on, QAbstractButton* off, std::function<bool&()> value);
    // A list's selected position; -1: none.
    void index(QComboBox* list, std::function<int&()> value);
    void number(QSpinBox* box, std::function<int&()> value);
    // A list whose position the model keeps in another type (an enum).
    void list(QComboBox* list, std::function<int()> get, std::function<void(int)> set);

    void load();
    bool loading() const { return loading_; }

private:
    QObject* context_;
    std::vector<std::function<void()>> loaders_;
    bool loading_ = false;
};

}  // namespace picwell::form
