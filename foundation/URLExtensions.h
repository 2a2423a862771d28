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
// the two quoted names a double quote becomes "%22" as well. A text that holds none of these
// keeps its bytes exactly.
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

// The fields of the URL's query in its encoded form, or nothing when the URL has no query.
// QUrl decodes escapes of unreserved characters ("%41" is read as "A") when it reads a URL;
// every other escape reaches the parser as written.
std::optional<ParsedForm> parseQueryParameters(const QUrl& url, bool unescapeKeysAndValues);
