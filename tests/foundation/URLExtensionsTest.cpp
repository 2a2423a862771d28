/*
 * Checks form handling in both directions: building multipart/form-data bodies from named values,
 * and reading fields out of URL-encoded text and URL queries. The multipart tests compare bodies
 * byte for byte, and a small reader of quoted header parameters confirms that no name or file name
 * adds a parameter. Values the builder refuses end the process, so they run in a child that learns
 * its case from the environment. The parsing tests tell a missing result from an empty form.
 */
#include "URLExtensions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdio>
#include <map>

// Failed expectations show the fields in key order.
void PrintTo(const ParsedForm& form, std::ostream* stream)
{
    // googletest looks this overload up by the type of its argument and would not find it inside
    // the unnamed namespace below. The ordered copy makes the output independent of the form's own
    // order.
    const std::map<QString, QString> sorted(form.keyValueBegin(), form.keyValueEnd());
    *stream << "{";
    for (const auto& [key, value] : sorted) {
        *stream << " " << key.toStdString() << " = " << value.toStdString() << ";";
    }
    *stream << " }";
}

namespace {

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The three keys that describe a file. A value without "fileData" ends the process, as a child
// test below shows.
QVariantMap FilePart(const QString& fileName, const QString& mimeType, const QByteArray& data)
{
    return {{QStringLiteral("fileName"), fileName}, {QStringLiteral("mimeType"), mimeType},
        {QStringLiteral("fileData"), data}};
}

ParsedForm Fields(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    ParsedForm form;
    for (const auto& [key, value] : fields) {
        form.insert(Text(key), Text(value));
    }
    return form;
}

TEST(MultipartFormData, BodiesByteForByte)
{
    // Nothing in the body may follow the locale: a comma-decimal one with its own case rules.
    const QLocale previous;
    // Affects the whole process, so the last line of the test puts the old default back; an ASSERT
    // in between could return before that.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    struct Case {
        const char* what;
        QVariantMap arguments;
        QByteArray body;
    };
    // The length is given because the data starts with a zero byte, where a plain literal would
    // end. The literal has eleven bytes of its own, so 12 takes its closing zero along. The
    // closing delimiter inside the data has to pass unchanged.
    const QByteArray binary("\x00\xff\r\n--B--\r\n", 12);
    // No arguments leave just the closing delimiter. A null text gives an empty part, and raw
    // bytes are labelled as plain text. Header and value differ in encoding: "é" is the one byte
    // E9 in a name but C3 A9 in a value, and "€" in a file name becomes "?".
    const Case cases[] = {
        {"no arguments", {}, "--B--\r\n"},
        {"one text", {{"a", "1"}},
            "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "1\r\n--B--\r\n"},
        // The value is UTF-8 even though the header lines are ISO Latin 1.
        {"text in UTF-8", {{"caf\xc3\xa9", Text("\xc3\xa9")}},
            "--B\r\nContent-Disposition: form-data; name=\"caf\xe9\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "\xc3\xa9\r\n--B--\r\n"},
        {"data, file and text in name order",
            {{"c", QByteArray("raw")},
                {"b",
                    FilePart(Text("R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac.bin"), QStringLiteral("application/octet-stream"),
                        binary)},
                {"a", QString()}},
            "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"b\"; filename=\"R\xe9sum\xe9 ?.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
                + binary
                + "\r\n"
                  "--B\r\nContent-Disposition: form-data; name=\"c\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                  "raw\r\n--B--\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MultipartFormDataWithArguments(QStringLiteral("B"), c.arguments), c.body);
    }
    // A file dictionary may come as a hash as well; the bytes are the same.
    const QVariantHash hash{{QStringLiteral("f"),
        QVariantHash{{QStringLiteral("fileName"), QStringLiteral("x.txt")},
            {QStringLiteral("mimeType"), QStringLiteral("text/plain")},
            {QStringLiteral("fileData"), QByteArray("x")}}}};
    const QVariantMap map{{QStringLiteral("f"), FilePart(QStringLiteral("x.txt"), QStringLiteral("text/plain"), "x")}};
    EXPECT_EQ(MultipartFormDataWithArguments(QStringLiteral("B"), hash),
        MultipartFormDataWithArguments(QStringLiteral("B"), map));
    QLocale::setDefault(previous);
}

// The parameters of a header line as a reader of RFC 5322 quoted strings takes them: within
// quotes a backslash makes the next character part of the value.
QStringList QuotedParameterNames(const QByteArray& line)
{
    QStringList names;
    qsizetype i = line.indexOf(';');
    while (i >= 0 && i < line.size()) {
        ++i;
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        const qsizetype equals = line.indexOf('=', i);
        if (equals < 0) {
            break;
        }
        names.append(QString::fromLatin1(line.mid(i, equals - i)));
        i = equals + 1;
        if (i < line.size() && line[i] == '"') {
            // Skips the quoted value. A backslash before the closing quote hides that quote and
            // lets the value run on into the next parameter. An unfinished value takes i past the
            // end, where indexOf finds nothing and the outer loop stops.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\') {
                    ++i;
                }
            }
            ++i;
        }
        // The search starts behind the value, so the ";" in name="a'b;c=d e" opens no parameter.
        i = line.indexOf(';', i);
    }
    return names;
}

TEST(MultipartFormData, NamesCannotChangeTheBodysStructure)
{
    struct Case {
        const char* name;
        const char* fileName;
        const char* mimeType;
        QByteArray disposition;
        QByteArray contentType;
    };
    // In names a quote, CR, LF and backslash become %22, %0D, %0A and %5C, so a"; filename="x
    // stays a single value, a%22; filename=%22x. "%" itself is not escaped: a name that already
    // holds %22 yields the same bytes as one with a quote. In the MIME type line breaks are
    // replaced as well, since a raw one would start a new header line.
    const Case cases[] = {
        {"a\"; filename=\"x", "f", "text/plain", "name=\"a%22; filename=%22x\"; filename=\"f\"", "text/plain"},
        {"a\r\nX-Injected: 1", "f", "text/plain", "name=\"a%0D%0AX-Injected: 1\"; filename=\"f\"", "text/plain"},
        {"n", "evil\".sh\r\n\r\nbody", "text/plain", "name=\"n\"; filename=\"evil%22.sh%0D%0A%0D%0Abody\"",
            "text/plain"},
        {"n", "f", "text/plain\r\nX-Injected: 1", "name=\"n\"; filename=\"f\"", "text/plain%0D%0AX-Injected: 1"},
        // The MIME type is not quoted: its own quotes stay.
        {"n", "f", "text/plain; charset=\"utf-8\"", "name=\"n\"; filename=\"f\"", "text/plain; charset=\"utf-8\""},
        // What ISO Latin 1 cannot carry becomes the lossy substitute, one per character.
        {"\xce\xa9\xf0\x9f\x98\x80", "f", "text/\xe2\x82\xac", "name=\"??\"; filename=\"f\"", "text/?"},
        // A backslash would make a quoted-string reader take the closing quote as a character.
        {"a\\", "; filename=evil.php; x=", "text/plain", "name=\"a%5C\"; filename=\"; filename=evil.php; x=\"",
            "text/plain"},
        {"n", "C:\\dir\\f.txt\\", "text/plain", "name=\"n\"; filename=\"C:%5Cdir%5Cf.txt%5C\"", "text/plain"},
        {"\\\"", "\\\r", "text/plain", "name=\"%5C%22\"; filename=\"%5C%0D\"", "text/plain"},
        // The MIME type is not quoted: its backslash stays.
        {"n", "f", "text/x\\y", "name=\"n\"; filename=\"f\"", "text/x\\y"},
        // Texts that need none of it keep their bytes exactly.
        {"caf\xc3\xa9 %22 %5C /", "na\xc3\xafve.txt", "image/jpeg",
            "name=\"caf\xe9 %22 %5C /\"; filename=\"na\xefve.txt\"", "image/jpeg"},
        {"a'b;c=d e", "x-y_z (1).tar.gz", "application/x-tar", "name=\"a'b;c=d e\"; filename=\"x-y_z (1).tar.gz\"",
            "application/x-tar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap arguments{{Text(c.name), FilePart(Text(c.fileName), Text(c.mimeType), QByteArray("data"))}};
        const QByteArray expected = "--B\r\nContent-Disposition: form-data; " + c.disposition
            + "\r\nContent-Type: " + c.contentType + "\r\n\r\ndata\r\n--B--\r\n";
        const QByteArray body = MultipartFormDataWithArguments(QStringLiteral("B"), arguments);
        EXPECT_EQ(body, expected);
        // Reads the header line back from the real body. A name that got out of its quotes would
        // show here as a missing or additional parameter, whatever the expected bytes above say.
        const QByteArray disposition = body.mid(body.indexOf("Content-Disposition"));
        EXPECT_EQ(QuotedParameterNames(disposition.left(disposition.indexOf("\r\n"))),
            QStringList({QStringLiteral("name"), QStringLiteral("filename")}));
    }
    // A text part's name follows the same rule.
    const QVariantMap text{{QStringLiteral("a\"\r\nb\\"), QStringLiteral("v")}};
    EXPECT_EQ(MultipartFormDataWithArguments(QStringLiteral("B"), text),
        "--B\r\nContent-Disposition: form-data; name=\"a%22%0D%0Ab%5C\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nv\r\n--B--\r\n");
}

TEST(MultipartFormData, RequestTakesTheBodyAndReplacesItsContentType)
{
    URLRequest request(QUrl(QStringLiteral("https://example.org/upload")));
    // Differs from the default GET, so a change of method by the call below would show.
    request.setHTTPMethod(QStringLiteral("PUT"));
    request.setValueForHTTPHeaderField(QStringLiteral("text/html"), QStringLiteral("content-type"));
    request.setValueForHTTPHeaderField(QStringLiteral("*/*"), QStringLiteral("Accept"));
    const QVariantMap arguments{{QStringLiteral("a"), QStringLiteral("1")}};

    setHTTPBodyWithMultipartFormArguments(request, arguments);

    // A receiver splits the body at this boundary, so it has to be the same text as in the
    // delimiters below.
    EXPECT_EQ(request.valueForHTTPHeaderField(QStringLiteral("Content-Type")),
        QStringLiteral("multipart/form-data; boundary=0xKhTmLbOuNdArY"));
    // Two fields, not three: the new Content-Type replaced the one set as "content-type", because
    // header names match without regard to case.
    EXPECT_EQ(request.allHTTPHeaderFields().size(), 2);
    EXPECT_EQ(request.valueForHTTPHeaderField(QStringLiteral("accept")), QStringLiteral("*/*"));
    EXPECT_EQ(request.HTTPMethod(), QStringLiteral("PUT"));
    EXPECT_EQ(request.URL(), QUrl(QStringLiteral("https://example.org/upload")));
    EXPECT_EQ(request.HTTPBody(),
        "--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"a\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n1\r\n--0xKhTmLbOuNdArY--\r\n");
    EXPECT_TRUE(request.valueForHTTPHeaderField(QStringLiteral("X-Missing")).isNull());
    EXPECT_EQ(URLRequest().HTTPMethod(), QStringLiteral("GET"));
}

TEST(MultipartFormDataChild, DISABLED_BreaksTheContract)
{
    // The parent test picks the bad value. Anything but "number" and "list" takes the last branch,
    // which is how "incomplete file" gets there.
    const QByteArray which = qgetenv("CORVANE_TEST_FORM_VALUE");
    QVariantMap arguments;
    if (which == "number") {
        arguments.insert(QStringLiteral("n"), 7);
    } else if (which == "list") {
        arguments.insert(QStringLiteral("n"), QStringList{QStringLiteral("x")});
    } else {
        QVariantMap file = FilePart(QStringLiteral("f"), QStringLiteral("text/plain"), "data");
        file.remove(QStringLiteral("fileData"));
        arguments.insert(QStringLiteral("n"), file);
    }
    MultipartFormDataWithArguments(QStringLiteral("B"), arguments);
    // Printed if the call returns after all; the parent checks that this text is absent.
    printf("not reached\n");
}

TEST(MultipartFormData, OtherValuesEndTheProcess)
{
    for (const char* which : {"number", "list", "incomplete file"}) {
        SCOPED_TRACE(which);
        const ChildResult child = RunTestInChild(QStringLiteral("MultipartFormDataChild.DISABLED_BreaksTheContract"),
            {QStringLiteral("CORVANE_TEST_FORM_VALUE=") + QLatin1String(which)});
        // A crash alone could have some other cause, so the message has to be in the output as
        // well.
        EXPECT_TRUE(child.crashed);
        EXPECT_TRUE(child.standardOutput.contains("<INTERNAL INCONSISTENCY>")) << child.standardOutput.toStdString();
        EXPECT_FALSE(child.standardOutput.contains("not reached"));
    }
}

// A form or URL text, read with or without unescaping, and the fields it gives.
struct FieldsCase {
    const char* text;
    bool unescape;
    ParsedForm fields;
};

TEST(URLEncodedForm, ParsesFields)
{
    // A key runs up to the next "=", whatever lies between, and its value up to the next "&":
    // "flag&x=1" gives the key "flag&x", and "a=1=2" the value "1=2". An empty value costs the
    // fields behind it too, so "a=&b=2" gives nothing, while a failed unescaping costs just its
    // own field. "+" becomes a blank even without unescaping. In "p=1%2B1" decoding first would
    // produce a "+" that then turned into a blank.
    const FieldsCase cases[] = {
        {"a=1&b=two+words", false, Fields({{"a", "1"}, {"b", "two words"}})},
        {"c=x%20y", true, Fields({{"c", "x y"}})},
        {"c=x%20y", false, Fields({{"c", "x%20y"}})},
        // Plus signs turn into spaces before the escapes are decoded.
        {"p=1%2B1", true, Fields({{"p", "1+1"}})},
        {"p=1%2B1", false, Fields({{"p", "1%2B1"}})},
        {"a+b=c+d", true, Fields({{"a b", "c d"}})},
        {"k%3D=v%26", true, Fields({{"k=", "v&"}})},
        {"e=%C3%A9", true, Fields({{"e", "\xc3\xa9"}})},
        {"a=1&b=2&a=3", false, Fields({{"a", "3"}, {"b", "2"}})},
        {"a=1=2&b=3", false, Fields({{"a", "1=2"}, {"b", "3"}})},
        {"flag&x=1", false, Fields({{"flag&x", "1"}})},
        {"a=&b=2", false, {}},
        {"a=1&=2", false, Fields({{"a", "1"}})},
        {"a=1&", false, Fields({{"a", "1"}})},
        {"a=", false, {}},
        {"=1", false, {}},
        {"abc", false, {}},
        {"", false, {}},
        // A field whose escapes do not decode is passed over; the rest still count.
        {"a=1&b=100%&c=3", true, Fields({{"a", "1"}, {"c", "3"}})},
        {"a=1&b=100%&c=3", false, Fields({{"a", "1"}, {"b", "100%"}, {"c", "3"}})},
        {"bad%zz=1&ok=2", true, Fields({{"ok", "2"}})},
        {"x=%C3&y=%FF", true, {}},
    };
    for (const FieldsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << (c.unescape ? " unescaped" : " as written"));
        EXPECT_EQ(parseURLEncodedForm(Text(c.text), c.unescape), c.fields);
    }
}

TEST(URLEncodedForm, ByteOrderMarksSurviveUnescaping)
{
    // From code units: a text read from UTF-8 may lose a leading U+FEFF.
    const QString mark(QChar(0xFEFF));
    // The escaped mark is tried at the start of a value, at the start of a key and as a whole
    // value, where a decoder could take it for a signature.
    EXPECT_EQ(parseURLEncodedForm(QStringLiteral("k=%EF%BB%BFv"), true),
        ParsedForm({{QStringLiteral("k"), mark + QStringLiteral("v")}}));
    EXPECT_EQ(parseURLEncodedForm(QStringLiteral("%EF%BB%BFk=v&x=%EF%BB%BF"), true),
        ParsedForm({{mark + QStringLiteral("k"), QStringLiteral("v")}, {QStringLiteral("x"), mark}}));
    EXPECT_EQ(parseQueryParameters(QUrl(QStringLiteral("http://host/p?k=%EF%BB%BFv")), true),
        ParsedForm({{QStringLiteral("k"), mark + QStringLiteral("v")}}));
}

TEST(URLEncodedForm, QueryParameters)
{
    struct Case {
        const char* url;
        bool unescape;
        std::optional<ParsedForm> fields;
    };
    // A URL without "?" has no result at all, while a bare "?" gives an empty form. The fragment
    // is no part of the query, so "y" is "2" and not "2#top".
    const Case cases[] = {
        {"http://host/path", true, std::nullopt},
        {"http://host/path#top", true, std::nullopt},
        {"http://host/path?", true, ParsedForm()},
        {"http://host/path?x=1&y=2#top", false, Fields({{"x", "1"}, {"y", "2"}})},
        // The query is read encoded: "%26" and "%3D" do not split fields.
        {"http://host/p?q=%26%3D&r=a+b", true, Fields({{"q", "&="}, {"r", "a b"}})},
        {"http://host/p?q=%26%3D&r=a+b", false, Fields({{"q", "%26%3D"}, {"r", "a b"}})},
        {"http://host/p?name=J%C3%BCrgen&empty=", true, Fields({{"name", "J\xc3\xbcrgen"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(Text(c.url));
        // An invalid URL gives no result either, so without this check the first two rows could
        // pass for another reason.
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(parseQueryParameters(url, c.unescape), c.fields);
    }
}

TEST(URLEncodedForm, AURLThatIsNotValidHasNoParameters)
{
    // The port is too large or negative, the bracket is not closed, the host has a blank, or the
    // text is empty. All but the empty one carry "a=1", so validity decides here and not a missing
    // query.
    for (const char* text :
        {"http://h:99999/p?a=1", "http://h:-1/p?a=1", "http://[::1/p?a=1", "http://ho st/p?a=1", ""}) {
        SCOPED_TRACE(text);
        const QUrl url(Text(text));
        ASSERT_FALSE(url.isValid());
        EXPECT_EQ(parseQueryParameters(url, true), std::nullopt);
        EXPECT_EQ(parseQueryParameters(url, false), std::nullopt);
    }
}

TEST(URLEncodedForm, QueryParametersOfWhatTheTolerantURLReaderRepaired)
{
    // Qt's default reader repairs such texts before the parser sees them: a stray "%" turns
    // every "%" of the URL into "%25", and a space into "%20".
    const FieldsCase cases[] = {
        {"http://h/p?a=100%&b=2", false, Fields({{"a", "100%25"}, {"b", "2"}})},
        {"http://h/p?a=100%&b=2", true, Fields({{"a", "100%"}, {"b", "2"}})},
        {"http://h/p?a=100%&b=%C3%A9", true, Fields({{"a", "100%"}, {"b", "%C3%A9"}})},
        {"http://h/p?a=b c&d=\"x\"", false, Fields({{"a", "b%20c"}, {"d", "%22x%22"}})},
    };
    for (const FieldsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << (c.unescape ? " unescaped" : " as written"));
        // In the third row the stray "%" also turns "%C3%A9" into "%25C3%25A9", and unescaping
        // that once gives the text "%C3%A9", not "é".
        EXPECT_EQ(parseQueryParameters(QUrl(Text(c.text)), c.unescape), c.fields);
        // Read strictly, each is no URL, and so has no parameters.
        const QUrl strict(Text(c.text), QUrl::StrictMode);
        // The same text gives fields or none, depending on the mode in which the caller built the
        // URL.
        EXPECT_FALSE(strict.isValid());
        EXPECT_EQ(parseQueryParameters(strict, c.unescape), std::nullopt);
    }
}

} // namespace
