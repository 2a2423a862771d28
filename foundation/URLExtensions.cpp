/*
 * Builds multipart form bodies for requests and takes URL-encoded forms and queries apart. The
 * overloads for maps and hashes share templates that write one part per argument and then a
 * closing delimiter. Names and types bound for header lines pass through HeaderText, while values
 * go into the body as they are. An argument of an unsupported type aborts the process. In the
 * other direction, parseQueryParameters hands a still encoded query to parseURLEncodedForm, which
 * splits it before unescaping.
 */
#include "URLExtensions.h"

#include "Format.h"
#include "Logging.h"
#include "StringExtensions.h"
#include "TextScanner.h"

#include <cstdlib>

namespace {

// Whether a header text stands between quotes, where a quote or backslash would be read as syntax.
enum class Quoted { No, Yes };

// One header text by the rule in the header: nothing in it can end the line or the quotes.
QString HeaderText(const QString& text, Quoted quoted)
{
    // Characters outside Latin-1 become "?", so the later toLatin1 calls lose nothing.
    QString latin1 = convertToEncoding(text, kStringEncodingISOLatin1).value_or(QString());
    latin1.replace(QLatin1Char('\r'), QLatin1String("%0D"));
    latin1.replace(QLatin1Char('\n'), QLatin1String("%0A"));
    if (quoted == Quoted::Yes) {
        // Within quotes a backslash would escape the closing quote for an RFC 5322 reader.
        latin1.replace(QLatin1Char('\\'), QLatin1String("%5C"));
        latin1.replace(QLatin1Char('"'), QLatin1String("%22"));
    }
    return latin1;
}

// The round trip leaves ASCII alone, so toLatin1 gives one byte per character.
QByteArray ASCIIText(const QString& text)
{
    return convertToEncoding(text, kStringEncodingASCII).value_or(QString()).toLatin1();
}

// The abort keeps the promise of noreturn, on which FileEntry and AppendPart rely after a failed
// check.
[[noreturn]] void BrokenFormArguments()
{
    LOG_INTERNAL_INCONSISTENCY();
    std::abort();
}

bool IsDictionary(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// The file must have passed IsDictionary, as anything but a map is read as a hash. The type has to
// match exactly: a missing key gives an invalid value and ends in BrokenFormArguments, and so does
// file data held as a string.
QVariant FileEntry(const QVariant& file, const QString& key, QMetaType::Type type)
{
    const QVariant entry = file.typeId() == QMetaType::QVariantMap ? file.toMap().value(key) : file.toHash().value(key);
    if (entry.typeId() != type) {
        BrokenFormArguments();
    }
    return entry;
}

// Writes the delimiter line, the headers, an empty line, the content and a line break. That last
// break belongs to the delimiter that follows, not to the content.
void AppendPart(QByteArray& body, const QString& boundary, const QString& name, const QVariant& value)
{
    body += ASCIIText(Format("--%@\r\n", boundary));
    const QString partName = HeaderText(name, Quoted::Yes);
    if (IsDictionary(value)) {
        const QString fileName = FileEntry(value, QStringLiteral("fileName"), QMetaType::QString).toString();
        const QString mimeType = FileEntry(value, QStringLiteral("mimeType"), QMetaType::QString).toString();
        const QByteArray fileData = FileEntry(value, QStringLiteral("fileData"), QMetaType::QByteArray).toByteArray();
        body += Format("Content-Disposition: form-data; name=\"%@\"; filename=\"%@\"\r\n", partName,
            HeaderText(fileName, Quoted::Yes))
                    .toLatin1();
        // Not quoted, so a type keeps the quotes of its own parameters.
        body += Format("Content-Type: %@\r\n\r\n", HeaderText(mimeType, Quoted::No)).toLatin1();
        body += fileData;
    } else if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        body += Format("Content-Disposition: form-data; name=\"%@\"\r\n", partName).toLatin1();
        body += QByteArrayLiteral("Content-Type: text/plain; charset=utf-8\r\n\r\n");
        // A byte array is sent unchanged under the UTF-8 label, so the caller must supply UTF-8.
        body += value.typeId() == QMetaType::QString ? value.toString().toUtf8() : value.toByteArray();
    } else {
        BrokenFormArguments();
    }
    body += "\r\n";
}

// A map yields its parts in key order, a hash in no fixed order. No arguments leave just the
// closing delimiter.
template <typename Arguments>
QByteArray MultipartBody(const QString& boundary, const Arguments& arguments)
{
    QByteArray body;
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
        AppendPart(body, boundary, it.key(), it.value());
    }
    body += ASCIIText(Format("--%@--\r\n", boundary));
    return body;
}

template <typename Arguments>
void SetMultipartBody(URLRequest& request, const Arguments& arguments)
{
    // The header and the body must name the same boundary, or the receiver cannot split the parts.
    const QString boundary = QString::fromLatin1(kMultipartFormBoundary);
    request.setValueForHTTPHeaderField(Format("multipart/form-data; boundary=%@", boundary),
        QStringLiteral("Content-Type"));
    request.setHTTPBody(MultipartFormDataWithArguments(boundary, arguments));
}

} // namespace

QByteArray MultipartFormDataWithArguments(const QString& boundary, const QVariantMap& arguments)
{
    return MultipartBody(boundary, arguments);
}

QByteArray MultipartFormDataWithArguments(const QString& boundary, const QVariantHash& arguments)
{
    return MultipartBody(boundary, arguments);
}

void setHTTPBodyWithMultipartFormArguments(URLRequest& request, const QVariantMap& arguments)
{
    SetMultipartBody(request, arguments);
}

void setHTTPBodyWithMultipartFormArguments(URLRequest& request, const QVariantHash& arguments)
{
    SetMultipartBody(request, arguments);
}

// Alternates between a key up to "=" and a value up to "&": "a=1&b=x+y" gives a as "1" and b as "x
// y". An empty form, or one without "=", gives no fields.
ParsedForm parseURLEncodedForm(const QString& form, bool unescapeKeysAndValues)
{
    const QString equals = QStringLiteral("=");
    const QString ampersand = QStringLiteral("&");
    ParsedForm fields;
    TextScanner scanner(form);
    QString key;
    if (!scanner.scanUpToString(equals, &key)) {
        return fields;
    }
    while (!scanner.isAtEnd()) {
        scanner.skipOneCharacter(); // "="
        QString value;
        if (!scanner.scanUpToString(ampersand, &value)) {
            break; // an empty value ends the form, and its key is not stored
        }
        // Before unescaping, so that "%2B" stays a plus.
        key.replace(QLatin1Char('+'), QLatin1Char(' '));
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        // Without unescaping, "%XX" stays as written, but "+" has already become a space.
        if (!unescapeKeysAndValues) {
            fields.insert(key, value);
        } else {
            const std::optional<QString> unescapedKey = unescapeURLString(key);
            const std::optional<QString> unescapedValue = unescapeURLString(value);
            // A pair with a bad escape on either side is left out, and the pairs after it are
            // still read.
            if (unescapedKey && unescapedValue) {
                fields.insert(*unescapedKey, *unescapedValue);
            }
        }
        if (scanner.isAtEnd()) {
            break;
        }
        scanner.skipOneCharacter(); // "&"
        // Nothing before the next "=", as after a trailing "&", ends the form.
        if (!scanner.scanUpToString(equals, &key)) {
            break;
        }
    }
    return fields;
}

// A query that is present but empty gives an empty form, not a missing one.
std::optional<ParsedForm> parseQueryParameters(const QUrl& url, bool unescapeKeysAndValues)
{
    // A text that is no valid URL gives no URL, and no URL has no query.
    if (!url.isValid() || !url.hasQuery()) {
        return std::nullopt;
    }
    // The query stays encoded so that "%26" or "%3D" inside a value does not split it.
    return parseURLEncodedForm(url.query(QUrl::FullyEncoded), unescapeKeysAndValues);
}
