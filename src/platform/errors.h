#pragma once

#include <QString>

#include <stdexcept>

namespace picwell {

// The one error type of the program. Runs catch it on their error path; a handler's
// uncaught one is shown in a message box. The message is user-facing Japanese text.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A number field whose text is not a whole number.
class ConversionError : public Error {
public:
    explicit ConversionError(const QString& field_text)
        : Error(QStringLiteral("'%1' は整数ではありません").arg(field_text)) {}
};

}  // namespace picwell
