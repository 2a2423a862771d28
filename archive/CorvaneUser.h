// The owner of an archive, as its users table holds it. Filled by property name from a raw
// SQL row; every field is a text, or null when the column was NULL.
#pragma once

#include <QObject>
#include <QString>

class CorvaneUser : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail)
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName)
    Q_PROPERTY(QString timezone READ timezone WRITE setTimezone)

public:
    Q_INVOKABLE CorvaneUser();

    const QString& email() const { return m_email; }
    void setEmail(const QString& email) { m_email = email; }
    const QString& firstName() const { return m_firstName; }
    void setFirstName(const QString& firstName) { m_firstName = firstName; }
    const QString& lastName() const { return m_lastName; }
    void setLastName(const QString& lastName) { m_lastName = lastName; }
    const QString& timezone() const { return m_timezone; }
    void setTimezone(const QString& timezone) { m_timezone = timezone; }

    QString description() const;

private:
    QString m_email;
    QString m_firstName;
    QString m_lastName;
    QString m_timezone;
};
