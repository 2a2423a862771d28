// One photo of an archive, filled by property name from a row of the photo list query.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

class CorvanePhoto : public QObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray pid READ pid WRITE setPid)
    Q_PROPERTY(QVariant timestamp READ timestamp WRITE setTimestamp)
    Q_PROPERTY(QVariant year READ year WRITE setYear)
    Q_PROPERTY(QString sourceType READ sourceType WRITE setSourceType)
    Q_PROPERTY(QString sourceName READ sourceName WRITE setSourceName)
    Q_PROPERTY(QString deviceType READ deviceType WRITE setDeviceType)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName)
    Q_PROPERTY(QByteArray backing READ backing WRITE setBacking)

public:
    Q_INVOKABLE CorvanePhoto();

    // The photo identifier; every later query selects the photo by it.
    const QByteArray& pid() const { return m_pid; }
    void setPid(const QByteArray& pid) { m_pid = pid; }
    // Capture time in seconds since 2001-01-01 00:00:00 UTC (a double); invalid when unknown.
    const QVariant& timestamp() const { return m_timestamp; }
    void setTimestamp(const QVariant& timestamp) { m_timestamp = timestamp; }
    // An integer, or invalid.
    const QVariant& year() const { return m_year; }
    void setYear(const QVariant& year) { m_year = year; }
    const QString& sourceType() const { return m_sourceType; }
    void setSourceType(const QString& sourceType) { m_sourceType = sourceType; }
    const QString& sourceName() const { return m_sourceName; }
    void setSourceName(const QString& sourceName) { m_sourceName = sourceName; }
    const QString& deviceType() const { return m_deviceType; }
    void setDeviceType(const QString& deviceType) { m_deviceType = deviceType; }
    const QString& deviceName() const { return m_deviceName; }
    void setDeviceName(const QString& deviceName) { m_deviceName = deviceName; }
    // Identifier of the stored image: its first 16 bytes are the bid of the primary instance,
    // its hexadecimal text names the JP2 entry.
    const QByteArray& backing() const { return m_backing; }
    void setBacking(const QByteArray& backing) { m_backing = backing; }

    QString description() const;

private:
    QByteArray m_pid;
    QVariant m_timestamp;
    QVariant m_year;
    QString m_sourceType;
    QString m_sourceName;
    QString m_deviceType;
    QString m_deviceName;
    QByteArray m_backing;
};
