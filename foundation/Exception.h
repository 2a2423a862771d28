// The program's exception type. Every exception object of this type passes the creation
// hook once, when it is made, whether or not it is ever thrown.
#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    using CreationHook = void (*)(const Exception& exception);

    Exception(const QString& name, const QString& reason, const QVariantMap& userInfo = {});

    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    const QVariantMap& userInfo() const { return m_userInfo; }

    // The reason, as an exception describes itself.
    QString description() const { return m_reason; }
    const char* what() const noexcept override { return m_what.c_str(); }

    // Installed once at launch; nothing removes it.
    static void setCreationHook(CreationHook hook);

private:
    QString m_name;
    QString m_reason;
    QVariantMap m_userInfo;
    std::string m_what;
};
