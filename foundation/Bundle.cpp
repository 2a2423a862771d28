/*
 * Loads Info.json and Localizable.json from a resource folder into two text tables when a Bundle
 * is constructed, then answers lookups from memory, so later edits to those files are not seen.
 * Resource paths are instead checked on disk at each call.
 */
#include "Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A file that cannot be opened, or whose content is not a JSON object, gives an empty table.
QHash<QString, QString> ReadTable(const QString& path)
{
    QHash<QString, QString> table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return table;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values become text, so the number 12 is stored as "12".
        table.insert(it.key(), it.value().toVariant().toString());
    }
    return table;
}

QString ExecutableDirectory()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

} // namespace

const Bundle& Bundle::mainBundle()
{
    static const Bundle bundle(ExecutableDirectory() + QStringLiteral("/resources"));
    return bundle;
}

Bundle::Bundle(const QString& resourcePath)
    : m_resourcePath(resourcePath)
    , m_info(ReadTable(resourcePath + QStringLiteral("/Info.json")))
    , m_strings(ReadTable(resourcePath + QStringLiteral("/Localizable.json")))
{
}

QString Bundle::objectForInfoDictionaryKey(const QString& key) const
{
    return m_info.value(key);
}

QString Bundle::localizedString(const QString& key) const
{
    return m_strings.value(key, key);
}

QString Bundle::pathForResource(const QString& name, const QString& type) const
{
    // An empty type adds no dot: "a" with "png" gives "a.png", with "" just "a".
    const QString path = m_resourcePath + QLatin1Char('/') + name
        + (type.isEmpty() ? QString() : QLatin1Char('.') + type);
    return QFileInfo(path).isFile() ? path : QString();
}
