#include "main/form_controls.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QValidator>

#include <algorithm>

namespace picwell::form {

namespace {

// Limits what the user can type without cutting a longer text that the settings load puts
// into the field (QLineEdit::maxLength would cut it).
class TypedLengthLimit final : public QValidator {
public:
    TypedLengthLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    State validate(QString& input, int&) const override { return input.size() <= limit_ ? Acceptable : Invalid; }

private:
    int limit_;
};

class BaseSecondKeys final : public QObject {
public:
    BaseSecondKeys(QComboBox* box, bool collect) : QObject(box), box_(box), collect_(collect)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() != 1 || !text.at(0).isPrint() || text.at(0).isSpace()) {
            return false;
        }
        if (collect_) {
            if (!typed_since_.isValid() || typed_since_.elapsed() >= 500) {
                typed_.clear();
            }
            typed_ += text;
            typed_since_.start();
            select_from(0, typed_);
        } else {
            select_from(box_->currentIndex() + 1, text);
        }
        return true;
    }

private:
    void select_from(int start, const QString& prefix)
    {
        const int n = box_->count();
        for (int step = 0; step < n; ++step) {
            const int i = ((start + step) % n + n) % n;
            if (box_->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
                box_->setCurrentIndex(i);
                return;
            }
        }
    }

    QComboBox* box_;
    bool collect_;
    QString typed_;
    QElapsedTimer typed_since_;
};

}  // namespace

QFont window_font()
{
    QFont f(QStringLiteral("IPAPGothic"));
    f.setPixelSize(12);
    return f;
}

QFont fixed_font(int pixels)
{
    QFont f(QStringLiteral("IPAGothic"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixels);
    return f;
}

QLabel* put_label(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, label->sizeHint().width(), row);
    return label;
}

QLineEdit* put_edit(QWidget* parent, const QString& name, int x, int y, int width, int typed_limit)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(x, y, width, row);
    if (typed_limit > 0) {
        edit->setValidator(new TypedLengthLimit(typed_limit, edit));
        edit->setProperty("typedMaxLength", typed_limit);
    }
    return edit;
}

int put_labelled_edit(QWidget* parent, const QString& caption, const QString& name, int x, int y, int width,
                      int typed_limit, QLineEdit** field)
{
    QLabel* label = put_label(parent, caption, x, y);
    const int field_x = x + label->width() + gap;
    *field = put_edit(parent, name, field_x, y, width, typed_limit);
    return field_x + width;
}

QPushButton* put_button(QWidget* parent, const QString& name, const QString& text, int x, int y, int width)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(x, y, std::max(width, button->sizeHint().width()), row + 2);
    return button;
}

QPlainTextEdit* put_text_box(QWidget* parent, const QString& name, const QRect& geometry)
{
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    box->setReadOnly(true);
    // Rewritten all day long: an undo history would only grow.
    box->setUndoRedoEnabled(false);
    box->setFont(fixed_font(11));
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return box;
}

QGroupBox* put_group(QWidget* parent, const QString& title, const QRect& geometry)
{
    auto* group = new QGroupBox(title, parent);
    group->setGeometry(geometry);
    return group;
}

void add_base_second_keys(QComboBox* box, bool collect)
{
    new BaseSecondKeys(box, collect);
}

QString two_digits(int i)
{
    return QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
}

}  // namespace picwell::form

#include <QAbstractButton>
#include <QSpinBox>

namespace picwell::form {

void ModelBinding::text(QLineEdit* field, std::function<QString&()> value)
{
    QObject::connect(field, &QLineEdit::textChanged, context_, [this, value](const QString& text) {
        if (!loading_) {
            value() = text;
        }
    });
    loaders_.push_back([field, value] { field->setText(value()); });
}

void ModelBinding::flag(QAbstractButton* box, std::function<bool&()> value)
{
    QObject::connect(box, &QAbstractButton::toggled, context_, [this, value](bool on) {
        if (!loading_) {
            value() = on;
        }
    });
    loaders_.push_back([box, value] { box->setChecked(value()); });
}

void ModelBinding::choice(QAbstractButton* on, QAbstractButton* off, std::function<bool&()> value)
{
    QObject::connect(on, &QAbstractButton::toggled, context_, [this, value](bool checked) {
        if (!loading_) {
            value() = checked;
        }
    });
    // Of the two, the one to select is set; the group unticks the other.
    loaders_.push_back([on, off, value] { (value() ? on : off)->setChecked(true); });
}

void ModelBinding::index(QComboBox* list, std::function<int&()> value)
{
    QObject::connect(list, &QComboBox::currentIndexChanged, context_, [this, value](int i) {
        if (!loading_) {
            value() = i;
        }
    });
    loaders_.push_back([list, value] { list->setCurrentIndex(value()); });
}

void ModelBinding::number(QSpinBox* box, std::function<int&()> value)
{
    QObject::connect(box, &QSpinBox::valueChanged, context_, [this, value](int i) {
        if (!loading_) {
            value() = i;
        }
    });
    // The box keeps a value within its range; the model takes what it shows.
    loaders_.push_back([box, value] {
        box->setValue(value());
        value() = box->value();
    });
}

void ModelBinding::list(QComboBox* list, std::function<int()> get, std::function<void(int)> set)
{
    QObject::connect(list, &QComboBox::currentIndexChanged, context_, [this, set](int i) {
        if (!loading_) {
            set(i);
        }
    });
    loaders_.push_back([list, get] { list->setCurrentIndex(get()); });
}

void ModelBinding::load()
{
    loading_ = true;
    for (const auto& load : loaders_) {
        load();
    }
    loading_ = false;
}

}  // namespace picwell::form
