#include "settings/settings_reference.h"

#include "settings/setting_input.h"
#include "settings/settings_model.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace picwell {

namespace {

// The section with its page or target number folded: "PAGE3_I2" is "PAGEn_I2"; 0: no number.
QString folded_section(const QString& section, int* number)
{
    static const QRegularExpression numbered(QStringLiteral("^PAGE(\\d)"));
    const QRegularExpressionMatch match = numbered.match(section);
    if (!match.hasMatch()) {
        *number = 0;
        return section;
    }
    *number = match.captured(1).toInt();
    return QStringLiteral("PAGEn") + section.mid(match.capturedEnd());
}

QString cell(QString text)
{
    return text.replace(QLatin1Char('|'), QStringLiteral("\\|"));
}

QString code(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("(空欄)") : QLatin1Char('`') + text + QLatin1Char('`');
}

struct Row {
    const SettingValue* value;  // the first of its fold
    QStringList defaults;       // per page or target number, or the one default
};

struct Section {
    QString name;
    QList<int> numbers;
    std::vector<Row> rows;
};

}  // namespace

QString settings_reference_text()
{
    const Settings defaults = Settings::defaults();
    QString out;
    for (const SettingValue& v : settings_values()) {
        out += QStringLiteral("%1.%2=%3  [%4]\n    %5: %6\n")
                   .arg(v.section, v.key, value_text(defaults, v), allowed_values_text(v), v.label, v.description);
    }
    return out;
}

QString settings_reference_markdown()
{
    const Settings defaults = Settings::defaults();
    std::vector<Section> sections;
    for (const SettingValue& v : settings_values()) {
        int number = 0;
        const QString name = folded_section(v.section, &number);
        auto section = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.name == name; });
        if (section == sections.end()) {
            sections.push_back({name, {}, {}});
            section = sections.end() - 1;
        }
        if (number > 0 && !section->numbers.contains(number)) {
            section->numbers << number;
        }
        auto row = std::find_if(section->rows.begin(), section->rows.end(),
                                [&](const Row& r) { return r.value->key == v.key; });
        if (row == section->rows.end()) {
            section->rows.push_back({&v, {}});
            row = section->rows.end() - 1;
        }
        row->defaults << value_text(defaults, v);
    }

    QString out;
    for (const Section& section : sections) {
        out += QStringLiteral("#### `[%1]`").arg(section.name);
        if (!section.numbers.isEmpty()) {
            out += QStringLiteral(" (n = %1～%2)").arg(section.numbers.first()).arg(section.numbers.last());
        }
        out += QStringLiteral("\n\n| キー | 既定値 | 値 | 項目 | 説明 |\n|---|---|---|---|---|\n");
        for (const Row& row : section.rows) {
            QStringList shown;
            if (row.defaults.count(row.defaults.first()) == row.defaults.size()) {
                shown << code(row.defaults.first());
            } else {
                for (const QString& d : row.defaults) {
                    shown << code(d);
                }
            }
            const SettingValue& v = *row.value;
            out += QStringLiteral("| `%1` | %2 | %3 | %4 | %5 |\n")
                       .arg(v.key, cell(shown.join(QStringLiteral(" / "))), cell(allowed_values_text(v)),
                            cell(v.label), cell(v.description));
        }
        out += QLatin1Char('\n');
    }
    out.chop(1);
    return out;
}

}  // namespace picwell
