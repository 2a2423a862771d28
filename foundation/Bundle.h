// The application's bundle: the resources folder beside the executable, its info values
// and its string table.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class Bundle {
public:
    // The bundle of the running program (resources/ beside the executable).
    static const Bundle& mainBundle();

    explicit Bundle(const QString& resourcePath);

    const QString& resourcePath() const { return m_resourcePath; }

    // An info value ("CFBundleVersion", "CFBundleShortVersionString", "CFBundleName",
    // "CFBundleIdentifier"); a null text when missing.
    QString objectForInfoDictionaryKey(const QString& key) const;
    QString bundleIdentifier() const { return objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")); }

    // The text of the string table under key; a missing key shows as the key itself.
    QString localizedString(const QString& key) const;

    // The path of resource name.type, or a null text when there is no such file.
    QString pathForResource(const QString& name, const QString& type) const;

private:
    QString m_resourcePath;
    QHash<QString, QString> m_info;
    QHash<QString, QString> m_strings;
};
