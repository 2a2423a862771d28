// A minimal HTTP request: URL, method, header fields and body. Nothing here sends it; it is
// what the form-data extensions fill in.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(const QUrl& url)
        : m_url(url)
    {
    }

    const QUrl& URL() const { return m_url; }
    void setURL(const QUrl& url) { m_url = url; }

    // "GET" until set.
    const QString& HTTPMethod() const { return m_method; }
    void setHTTPMethod(const QString& method) { m_method = method; }

    // Field names compare without regard to case: setting "Content-Type" replaces an earlier
    // "content-type". A field that is not set gives a null text.
    QString valueForHTTPHeaderField(const QString& field) const;
    void setValueForHTTPHeaderField(const QString& value, const QString& field);
    // Name and value of every field, in the order they were first set.
    const QList<std::pair<QString, QString>>& allHTTPHeaderFields() const { return m_headerFields; }

    const QByteArray& HTTPBody() const { return m_body; }
    void setHTTPBody(const QByteArray& body) { m_body = body; }

private:
    QUrl m_url;
    QString m_method = QStringLiteral("GET");
    QList<std::pair<QString, QString>> m_headerFields;
    QByteArray m_body;
};
