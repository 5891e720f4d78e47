#include "upload/sent_record.h"

#include "platform/atomic_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace picwell {

namespace {

// A file's stamp as "size modified_ns": JSON numbers would lose the nanoseconds.
QString stamp_text(const FileStamp& stamp)
{
    return QString::number(stamp.size) + QLatin1Char(' ') + QString::number(stamp.modified_ns);
}

FileStamp stamp_from(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    bool size_ok = false;
    bool time_ok = false;
    if (parts.size() != 2) {
        return {};
    }
    const FileStamp stamp{parts[0].toLongLong(&size_ok), parts[1].toLongLong(&time_ok)};
    return size_ok && time_ok && stamp.size >= 0 ? stamp : FileStamp{};
}

} // namespace

SentRecord::SentRecord(const QString& path) : path_(path)
{
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QJsonObject targets = QJsonDocument::fromJson(file.readAll()).object().value(u"targets").toObject();
    for (auto t = targets.begin(); t != targets.end(); ++t) {
        bool ok = false;
        const int number = t.key().toInt(&ok);
        if (!ok) {
            continue;
        }
        const QJsonObject entry = t.value().toObject();
        Target& target = targets_[number];
        for (const QJsonValue& part : entry.value(u"place").toArray()) {
            target.place << part.toString();
        }
        const QJsonObject files = entry.value(u"files").toObject();
        for (auto f = files.begin(); f != files.end(); ++f) {
            const FileStamp stamp = stamp_from(f.value().toString());
            if (stamp.size >= 0) {
                target.files.insert(f.key(), stamp);
            }
        }
    }
}

bool SentRecord::unchanged(int target, const QStringList& place, const QString& name, const FileStamp& stamp) const
{
    const auto t = targets_.find(target);
    if (t == targets_.end() || t->second.place != place || stamp.size < 0) {
        return false;
    }
    const auto f = t->second.files.constFind(name);
    return f != t->second.files.constEnd() && *f == stamp;
}

void SentRecord::note(int target, const QStringList& place, const QString& name, const FileStamp& stamp)
{
    Target& t = targets_[target];
    if (t.place != place) {
        t = Target{place, {}};
    }
    t.files.insert(name, stamp);
    changed_ = true;
}

void SentRecord::keep_only(int target, const QStringList& names)
{
    const auto t = targets_.find(target);
    if (t == targets_.end()) {
        return;
    }
    QHash<QString, FileStamp>& files = t->second.files;
    for (auto f = files.begin(); f != files.end();) {
        if (names.contains(f.key())) {
            ++f;
        } else {
            f = files.erase(f);
            changed_ = true;
        }
    }
}

void SentRecord::save()
{
    if (!changed_ || path_.isEmpty()) {
        return;
    }
    QJsonObject targets;
    for (const auto& [number, target] : targets_) {
        QJsonObject files;
        for (auto f = target.files.constBegin(); f != target.files.constEnd(); ++f) {
            files.insert(f.key(), stamp_text(f.value()));
        }
        targets.insert(QString::number(number),
                       QJsonObject{{QStringLiteral("place"), QJsonArray::fromStringList(target.place)},
                                   {QStringLiteral("files"), files}});
    }
    write_file_atomically(
        path_, QJsonDocument(QJsonObject{{QStringLiteral("targets"), targets}}).toJson(QJsonDocument::Indented));
    changed_ = false;
}

QString sent_record_path(const QString& settings_path)
{
    return settings_path + QStringLiteral(".sent");
}

} // namespace picwell
