// The HTTP form side of the foundation layer: multipart/form-data bodies for requests, and
// URL-encoded forms and URL queries parsed into fields.
//
// Form arguments map a part name to one of: a QString (a text part, written in UTF-8), a
// QByteArray (a text part, its bytes unchanged), or a dictionary (QVariantMap or QVariantHash)
// with the QString "fileName", the QString "mimeType" and the QByteArray "fileData" (a file
// part). Any other value, or a file dictionary without those three, breaks the contract and
// ends the process. Parts are written in the map's own order (by name for a QVariantMap).
//
// Header lines are ISO Latin 1. So that no name can change the body's structure, a part name,
// a file name and a MIME type are written by one rule: a character ISO Latin 1 lacks becomes
// "?" (as the file name's lossy conversion gives), and CR and LF become "%0D" and "%0A"; in
// the two quoted names a double quote becomes "%22" and a backslash "%5C" as well (a reader
// of RFC 5322 quoted strings would take a backslash as escaping the next character, the
// closing quote included). A text that holds none of these keeps its bytes exactly.
#pragma once

#include "URLRequest.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// The boundary of the request's multipart body.
inline constexpr char kMultipartFormBoundary[] = "0xKhTmLbOuNdArY";

QByteArray MultipartFormDataWithArguments(const QString& boundary, const QVariantMap& arguments);
QByteArray MultipartFormDataWithArguments(const QString& boundary, const QVariantHash& arguments);

// Sets "Content-Type" (replacing any earlier value) and the body; the method and the other
// header fields stay as they are.
void setHTTPBodyWithMultipartFormArguments(URLRequest& request, const QVariantMap& arguments);
void setHTTPBodyWithMultipartFormArguments(URLRequest& request, const QVariantHash& arguments);

using ParsedForm = QHash<QString, QString>;

// Fields "key=value" joined by "&"; "+" stands for a space. Parsing stops at the first text
// that does not fit (an empty key or value) and returns the fields stored so far; a later
// field replaces an earlier one of the same key. When unescaping, a field whose key or value
// has escapes that do not decode is passed over.
ParsedForm parseURLEncodedForm(const QString& form, bool unescapeKeysAndValues);

// The fields of the URL's query in its encoded form, or nothing when the URL is not valid
// (a text that is no valid URL gives no URL) or has no query.
//
// The query is what QUrl made of the text it read. In both of its modes it decodes escapes of
// unreserved characters ("%41" is read as "A") and escapes every character beyond ASCII as
// UTF-8. Its default, tolerant, mode also repairs a text that strict mode refuses: a "%" not
// followed by two hexadecimal digits turns every "%" of the URL into "%25" ("?a=100%&b=%41"
// arrives as "a=100%25&b=%2541", and unescapes to "100%" and "%41"), and a space, a double
// quote and "<>\^`{|}" arrive as their escapes. Read the text with QUrl::StrictMode to have
// such a text give no URL, and so no fields. Every other escape reaches the parser as written.
std::optional<ParsedForm> parseQueryParameters(const QUrl& url, bool unescapeKeysAndValues);
