/*
 * Pins down the text helpers, from sentence splitting to URL escapes and encodings, by running
 * them against tables of inputs with exact results. A table holds UTF-8 literals, a helper turns
 * them into Qt strings, and a loop names the row in a trace before it compares. One test changes
 * the process-wide locale and has to restore it. The disabled thread test is started by the last
 * one in a process of its own, where no cache is filled yet.
 */
#include "StringExtensions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <latch>
#include <thread>
#include <vector>

namespace {

// A QString counts UTF-16 units, so offsets in the tables refer to the converted text: an emoji of
// four bytes here takes two units there. Where a letter from a to f follows a \x escape, the
// literal is cut in two, as the escape would otherwise swallow that letter.
QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QStringList Texts(std::initializer_list<const char*> utf8)
{
    QStringList texts;
    for (const char* text : utf8) {
        texts.append(Text(text));
    }
    return texts;
}

// The same text, not an equal copy.
bool SameText(const QString& a, const QString& b)
{
    // Copies of a QString share one buffer until one is changed, so equal pointers show that no
    // new text was built.
    return a.constData() == b.constData();
}

TEST(StringExtensionsSentences, ExtractAllSentences)
{
    struct Case {
        const char* text;
        // The list only refers to its elements. Aggregate initialization keeps the arrays behind
        // it alive as long as the table; passing the list through a constructor would leave it
        // dangling.
        std::initializer_list<const char*> sentences;
    };
    // Rules behind the rows without a note: a full stop right after the opening word ends nothing,
    // so "Hi. There is more." stays whole. "vs" and "st" before a full stop do not end a sentence,
    // in capitals or not, while "Mr" is not listed and does. A dotted word of three characters,
    // such as "e.g" or "U.S", ends its sentence before an upper-case letter and carries on before
    // a lower-case one.
    const Case cases[] = {
        {"Hello world. How are you? Fine!", {"Hello world.", "How are you?", "Fine!"}},
        // A terminator needs white space after it: decimals and quotes go on.
        {"Pi is 3.14 exactly. Yes it is.", {"Pi is 3.14 exactly.", "Yes it is."}},
        {"He said \"stop.\" Then he left.", {"He said \"stop.\" Then he left."}},
        // A newline ends a sentence with or without a terminator.
        {"first line\nsecond line", {"first line", "second line"}},
        {"first line\r\nsecond line", {"first line", "second line"}},
        {"first line\xe2\x80\xa8second line", {"first line", "second line"}},
        {"One two.\nThree four.", {"One two.", "Three four."}},
        // A run of terminators stays with its sentence, ellipses included.
        {"Oh really?! Yes.", {"Oh really?!", "Yes."}},
        {"Wait for it... Now go.", {"Wait for it...", "Now go."}},
        {"Hi. There is more.", {"Hi. There is more."}},
        {"Tom vs. Jerry is on. Next one.", {"Tom vs. Jerry is on.", "Next one."}},
        {"Tom VS. Jerry is on. Next one.", {"Tom VS. Jerry is on.", "Next one."}},
        {"Meet at Main St. Later on.", {"Meet at Main St. Later on."}},
        {"Ask Mr. Smith now.", {"Ask Mr.", "Smith now."}},
        {"Use tools e.g. hammers and saws. Then stop.", {"Use tools e.g. hammers and saws.", "Then stop."}},
        {"We met in the U.S. Then we left.", {"We met in the U.S.", "Then we left."}},
        // Upper case is any script's, title case included.
        {"Wir waren in den U.S. \xc3\x84rger kam.", {"Wir waren in den U.S.", "\xc3\x84rger kam."}},
        {"Мы были в U.S. \xd0\xad\xd1\x82\xd0\xbe \xd0\xb2\xd1\x81\xd1\x91.",
            {"Мы были в U.S.", "\xd0\xad\xd1\x82\xd0\xbe \xd0\xb2\xd1\x81\xd1\x91."}},
        {"We met in the U.S. \xc7\x85ungla next.", {"We met in the U.S.", "\xc7\x85ungla next."}},
        {"Use e.g. \xc3\xbc"
         "ber all.",
            {"Use e.g. \xc3\xbc"
             "ber all."}},
        // A dotted word longer than three characters ends its sentence.
        {"See a.b.c. then more.", {"See a.b.c.", "then more."}},
        {"Ideographic\xe3\x80\x80spaces work. Yes\xe3\x80\x80they do.",
            {"Ideographic\xe3\x80\x80spaces work.", "Yes\xe3\x80\x80they do."}},
        {"  Done here.   ", {"Done here."}},
        {"No terminator at all", {"No terminator at all"}},
        {"", {}},
        {"   \n ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing whole lists also fixes order and count: a text of blanks alone has to give an
        // empty list, not a list with one empty string.
        EXPECT_EQ(extractAllSentences(Text(c.text)), Texts(c.sentences));
    }
}

TEST(StringExtensionsSentences, FirstSentenceAndSentenceStarts)
{
    struct Case {
        const char* text;
        const char* first;
        IndexSet starts;
    };
    // "A first one." fills offsets 0 to 11 and the blank is 12, so the second sentence starts at
    // 13. Leading blanks belong to the first sentence here: "  One." keeps them and starts at 0,
    // not 2. The empty line before "three" starts no sentence, so the last start is 19 and not 18.
    const Case cases[] = {
        {"A first one. Then more.", "A first one.", {0, 13}},
        // The leading blanks count as white space before the one word.
        {"  One. Two.", "  One.", {0, 7}},
        {"Hi. There.", "Hi. There.", {0}},
        {"line one\nline two\n\nthree", "line one", {0, 9, 19}},
        {"No end", "No end", {0}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extractFirstSentence(Text(c.text)), Text(c.first));
        EXPECT_EQ(extractSentenceIndices(Text(c.text)), c.starts);
    }
    // Where extracting all passes the leading blanks over, one word is no sentence of its own.
    EXPECT_EQ(extractAllSentences(QStringLiteral("  One. Two.")), QStringList{QStringLiteral("One. Two.")});
}

TEST(StringExtensionsSentences, ScanSentenceStartsWhereTheScannerStands)
{
    TextScanner scanner(QStringLiteral("Skip this. Start here now. Rest."));
    scanner.setLocation(11);
    ScanSentence(scanner);
    // The scan began at 11, the "S" of "Start". Its sentence covers 11 to 25, so the scanner stops
    // behind the full stop and leaves the blank unread.
    EXPECT_EQ(scanner.location(), 26);
}

TEST(StringExtensions, StripParenthesis)
{
    struct Case {
        const char* text;
        const char* stripped;
    };
    // A group goes together with the white space in front of it, while white space after it stays.
    // In "a (b) (c) d" the first group takes its blank along; only a blank then stands before the
    // second, and that one stays, so "a", " " and " d" join with two blanks. An unclosed "(" drops
    // the rest of the text.
    const Case cases[] = {
        {"Hello (world) there", "Hello there"},
        {"a (b (c) d) e", "a d) e"}, // no nesting: the first ")" closes
        {"x (unclosed", "x"},
        {"(lead) tail", " tail"},
        {"a) b", "a) b"},
        {"a (b) (c) d", "a  d"},
        {"  (x) y", "   y"}, // white space alone before a "(" stays
        {"no parentheses", "no parentheses"},
        {"(all)", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stripParenthesis(Text(c.text)), Text(c.stripped));
    }
}

TEST(StringExtensionsWords, ExtractAllWords)
{
    struct Case {
        const char* text;
        std::initializer_list<const char*> words;
    };
    // Hyphens join however many there are, so "co-op--run" is one word, and an emoji counts as a
    // word. Separators alone give an empty list, which is not the same as the missing result for
    // an empty text below.
    const Case cases[] = {
        {"well-known, isn't it?", {"well-known", "isn", "t", "it"}},
        {", ;", {}},
        // Only the hyphen-minus joins: other dashes, curly apostrophes and quotes separate.
        {"a\xe2\x80\x93"
         "b \xe2\x80\x94 c",
            {"a", "b", "c"}},
        {"don\xe2\x80\x99t", {"don", "t"}},
        {"\xc2\xab"
         "quoted\xc2\xbb text",
            {"quoted", "text"}},
        {"snake_case", {"snake", "case"}},
        {"tab\tnew\nline", {"tab", "new", "line"}},
        {"co-op--run", {"co-op--run"}},
        {"\xf0\x9f\x98\x80 smile", {"\xf0\x9f\x98\x80", "smile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QStringList> words = extractAllWords(Text(c.text));
        // Has to be an ASSERT: it leaves the test before an empty optional could be dereferenced.
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, Texts(c.words));
    }
    EXPECT_EQ(extractAllWords(QString()), std::nullopt);
    EXPECT_EQ(extractAllWords(QStringLiteral("")), std::nullopt);
}

TEST(StringExtensionsWords, WordRanges)
{
    const StringRange notFound;
    // The rows below use a default range to say "no word", so its contents are fixed first.
    EXPECT_EQ(notFound.location, INT64_MAX);
    EXPECT_EQ(notFound.length, 0);
    struct Case {
        const char* text;
        int64_t index;
        StringRange word;
        StringRange next;
    };
    // "hello" covers 0 to 4, the comma is 5, the blank 6, and "world" starts at 7. An index inside
    // a word gives that word and no next one, even if another follows, as at 4. An index on a
    // separator gives no word but the next one, as at 5. In the emoji row the pair fills units 2
    // and 3.
    const Case cases[] = {
        {"hello, world", 0, {0, 5}, notFound}, {"hello, world", 2, {0, 5}, notFound},
        {"hello, world", 4, {0, 5}, notFound}, {"hello, world", 5, notFound, {7, 5}},
        {"hello, world", 6, notFound, {7, 5}}, {"hello, world", 7, {7, 5}, notFound},
        {"hello, world", 11, {7, 5}, notFound},
        {"hello, world.", 12, notFound, notFound}, // a separator at the end has no next word
        {"well-known", 6, {0, 10}, notFound}, {"a, b", 1, notFound, {3, 1}},
        {"x \xf0\x9f\x98\x80!", 3, {2, 2}, notFound}, // the low half of a pair is inside its word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " @ " << c.index);
        EXPECT_EQ(rangeOfWordAtLocation(Text(c.text), c.index), c.word);
        EXPECT_EQ(rangeOfNextWordFromLocation(Text(c.text), c.index), c.next);
    }
}

TEST(StringExtensionsAffixes, PrefixAndSuffixEditing)
{
    enum Operation { DeletePrefix, DeleteSuffix, ReplacePrefix, ReplaceSuffix };
    struct Case {
        Operation operation;
        const char* text;
        const char* affix;
        const char* replacement;
        const char* expected; // nullptr: the text itself comes back
    };
    const Case cases[] = {
        {DeletePrefix, "notes.txt", "notes", "", ".txt"},
        {DeletePrefix, "notes", "notes", "", ""},
        {DeletePrefix, "notes", "Notes", "", nullptr},
        {DeletePrefix, "notes", "", "", nullptr},
        {DeletePrefix, "no", "notes", "", nullptr},
        {DeleteSuffix, "notes.txt", ".txt", "", "notes"},
        {DeleteSuffix, "notes.TXT", ".txt", "", nullptr},
        {DeleteSuffix, "notes", "", "", nullptr},
        {ReplacePrefix, "http://host", "http://", "https://", "https://host"},
        {ReplacePrefix, "host", "", "https://", nullptr},
        {ReplacePrefix, "host", "ftp", "https://", nullptr},
        {ReplacePrefix, "old name", "old", "", " name"},
        {ReplaceSuffix, "photo.jp2", ".jp2", ".jpg", "photo.jpg"},
        {ReplaceSuffix, "photo", "", ".jpg", nullptr},
        {ReplaceSuffix, "photo.JP2", ".jp2", ".jpg", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << " " << c.text << " / " << c.affix);
        const QString text = Text(c.text);
        const QString affix = Text(c.affix);
        const QString replacement = Text(c.replacement);
        QString result;
        switch (c.operation) {
        case DeletePrefix:
            result = stringByDeletingPrefix(text, affix);
            break;
        case DeleteSuffix:
            result = stringByDeletingSuffix(text, affix);
            break;
        case ReplacePrefix:
            result = stringByReplacingPrefix(text, affix, replacement);
            break;
        case ReplaceSuffix:
            result = stringByReplacingSuffix(text, affix, replacement);
            break;
        }
        if (c.expected == nullptr) {
            EXPECT_TRUE(SameText(result, text));
        } else {
            EXPECT_EQ(result, Text(c.expected));
        }
    }
}

TEST(StringExtensionsAffixes, EmptyArgumentsNeverMatch)
{
    struct Case {
        const char* text;
        const char* argument;
        bool prefix;
        bool contains;
    };
    // The prefix test ignores case and the containment test does not, so "hello" is a prefix of
    // "HELLO world" but not contained in it. Folding reaches beyond ASCII but keeps one character
    // for one, so "ß" does not become "ss". Where the first letter is decomposed, the composed "é"
    // is found at the end of the text, hence contained but no prefix.
    const Case cases[] = {
        {"HELLO world", "hello", true, false},
        {"HELLO world", "HELLO", true, true},
        {"HELLO world", "world", false, true},
        {"hello", "hello world", false, false},
        {"\xc3\x84pfel", "\xc3\xa4p", true, false},
        // Code units, not canonical equivalence: a precomposed letter is no decomposed one.
        {"\xc3\xa9t\xc3\xa9", "e\xcc\x81", false, false},
        {"e\xcc\x81t\xc3\xa9", "\xc3\xa9", false, true},
        // Simple case folding, one character at a time.
        {"stra\xc3\x9f", "STRASS", false, false},
        {"abc", "", false, false},
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.argument);
        EXPECT_EQ(hasCaseInsensitivePrefix(Text(c.text), Text(c.argument)), c.prefix);
        EXPECT_EQ(containsString(Text(c.text), Text(c.argument)), c.contains);
    }
}

TEST(StringExtensions, IsIntegerNumber)
{
    struct Case {
        const char* text;
        bool integer;
    };
    // True promises neither a digit nor a value that fits an integer type: a sign alone passes,
    // and so do 31 digits. The digit beyond the basic plane takes two UTF-16 units, neither of
    // which is a digit by itself, so the text has to be read by code points.
    const Case cases[] = {
        {"123", true}, {"-42", true}, {"+7", true}, {"+", true}, {"-", true},
        {"0012345678901234567890123456789", true}, // no limit on the digits
        {"\xd9\xa1\xd9\xa2\xd9\xa3", true},        // Arabic-Indic digits
        {"-\xf0\x9d\x9f\x8e", true},               // a digit beyond the basic plane
        {"", false}, {"1.5", false}, {" 12", false}, {"12 ", false}, {"12a", false}, {"--1", false}, {"1-", false},
        {"\xc2\xbd", false}, // a fraction is no decimal digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isIntegerNumber(Text(c.text)), c.integer);
    }
}

TEST(StringExtensionsEscapes, UrlEscapedStringClasses)
{
    // Escapes must not follow the locale's digits or case rules.
    const QLocale previous;
    // The default locale belongs to the whole process. The copy above has to be taken before this
    // change and is set again at the end; a failing ASSERT in between would return early and leave
    // later tests with Turkish rules.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    struct Case {
        const char* text;
        const char* escaped;
    };
    // Each UTF-8 byte that needs it becomes "%" and two upper-case hex digits, so "é" gives two
    // escapes and the emoji four. A blank is "%20", not "+". "%" is escaped too, or the way back
    // would read a literal one as the start of an escape.
    const Case cases[] = {
        {"a b&c=d/\xc3\xa9", "a%20b%26c%3Dd%2F%C3%A9"},
        {"AZaz09", "AZaz09"},
        {"-_.!~*'()", "-_.!~*'()"},
        {";$,", ";$,"},
        {":@/?&=+", "%3A%40%2F%3F%26%3D%2B"},
        {"#%[]\"<>\\^`{|}", "%23%25%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\t\n\x7f", "%09%0A%7F"},
        {"\xe2\x82\xac", "%E2%82%AC"},
        {"\xf0\x9f\x98\x80", "%F0%9F%98%80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString escaped = urlEscapedString(Text(c.text));
        EXPECT_EQ(escaped, Text(c.escaped));
        EXPECT_EQ(unescapeURLString(escaped), Text(c.text));
    }
    QLocale::setDefault(previous);
}

TEST(StringExtensionsEscapes, ALoneSurrogateIsEscapedAsAQuestionMark)
{
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(urlEscapedString(lone), QStringLiteral("a%3Fb"));
    EXPECT_EQ(unescapeURLString(urlEscapedString(lone)), QStringLiteral("a?b"));
    EXPECT_EQ(urlEscapedString(QString(QChar(0xDC00))), QStringLiteral("%3F"));
}

TEST(StringExtensionsEscapes, UnescapeURLString)
{
    struct Case {
        const char* text;
        const char* unescaped; // nullptr: the escapes do not decode
    };
    // One bad escape spoils the whole text, so "100%" gives nothing at all. "+" is left alone, and
    // hex digits count in either case. Near the end the escapes are well formed but their bytes
    // are not UTF-8: C0 AF would spell U+002F in two bytes where one is due, ED A0 80 would be
    // U+D800, and F4 90 80 80 would be U+110000.
    const Case cases[] = {
        {"a+b", "a+b"},
        {"%2b%2B", "++"},
        {"%e2%82%ac", "\xe2\x82\xac"},
        {"\xc3\xa9%20x", "\xc3\xa9 x"},
        {"plain", "plain"},
        {"", ""},
        {"100%", nullptr},
        {"%4", nullptr},
        {"%zz", nullptr},
        {"%4g", nullptr},
        {"%C3", nullptr}, // a sequence cut short
        {"%C3x", nullptr},
        {"%C3%28", nullptr},       // no continuation byte
        {"%A9", nullptr},          // a continuation byte alone
        {"%C0%AF", nullptr},       // overlong
        {"%ED%A0%80", nullptr},    // an encoded surrogate
        {"%F4%90%80%80", nullptr}, // beyond U+10FFFF
        {"%FF", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QString> unescaped = unescapeURLString(Text(c.text));
        if (c.unescaped == nullptr) {
            EXPECT_EQ(unescaped, std::nullopt);
        } else {
            EXPECT_EQ(unescaped, Text(c.unescaped));
        }
    }
}

TEST(StringExtensionsEscapes, ByteOrderMarksAreDecodedLikeAnyOtherCharacter)
{
    // Built from UTF-16 code units: a text read from UTF-8 may lose a leading U+FEFF.
    const QString mark(QChar(0xFEFF));
    struct Case {
        QString text;
        QString unescaped;
    };
    // EF BB BF is the UTF-8 form of U+FEFF. A decoder that takes it for a signature drops it at
    // the start of its input, so the rows try it first, alone and doubled as well as in the
    // middle.
    const Case cases[] = {
        {QStringLiteral("%EF%BB%BFabc"), mark + QStringLiteral("abc")},
        {QStringLiteral("x%EF%BB%BFy"), QStringLiteral("x") + mark + QStringLiteral("y")},
        {QStringLiteral("%EF%BB%BF"), mark},
        {QStringLiteral("%ef%bb%bf%EF%BB%BF"), mark + mark},
        {QStringLiteral("%20%EF%BB%BF%20"), QStringLiteral(" ") + mark + QStringLiteral(" ")},
        {QStringLiteral("a%EF%BB%BFb%EF%BB%BF"), QStringLiteral("a") + mark + QStringLiteral("b") + mark},
        {mark + QStringLiteral("%41"), mark + QStringLiteral("A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(unescapeURLString(c.text), c.unescaped);
        EXPECT_EQ(unescapeURLString(urlEscapedString(c.unescaped)), c.unescaped); // and back
    }
}

TEST(StringExtensions, ConvertToEncoding)
{
    struct Case {
        uint64_t encoding;
        const char* text;
        const char* converted; // nullptr: no such encoding
    };
    const char* const sample = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
    // The expected text is the input after a trip into the encoding and back, not the encoded
    // bytes. A character the encoding lacks turns into "?": ISO Latin 1 has "é" but not "€",
    // Windows CP1252 has both but no emoji. An unknown encoding number gives no result, not an
    // empty text.
    const Case cases[] = {
        {kStringEncodingASCII, sample, "caf? ? ?"}, // one substitute per character, pairs included
        {kStringEncodingISOLatin1, sample, "caf\xc3\xa9 ? ?"},
        {kStringEncodingISOLatin2, sample, "caf\xc3\xa9 ? ?"},
        {kStringEncodingWindowsCP1252, sample, "caf\xc3\xa9 \xe2\x82\xac ?"},
        {kStringEncodingMacOSRoman, sample, "caf\xc3\xa9 \xe2\x82\xac ?"},
        {kStringEncodingWindowsCP1251, "\xd0\x96 \xc3\xa9", "\xd0\x96 ?"},
        {kStringEncodingShiftJIS, "\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac ?"},
        {kStringEncodingJapaneseEUC, "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        {kStringEncodingISO2022JP, "\xe6\x97\xa5\xe6\x9c\xac x", "\xe6\x97\xa5\xe6\x9c\xac x"},
        {kStringEncodingUTF8, sample, sample},
        {kStringEncodingUnicode, sample, sample},
        {kStringEncodingUTF16BigEndian, sample, sample},
        {kStringEncodingUTF16LittleEndian, sample, sample},
        {kStringEncodingUTF32, sample, sample},
        {kStringEncodingUTF32BigEndian, sample, sample},
        {kStringEncodingUTF32LittleEndian, sample, sample},
        {kStringEncodingASCII, "", ""},
        {0, sample, nullptr},
        {2, sample, nullptr},
        {7, sample, nullptr},
        {99, sample, nullptr},
        {0x8c000101, sample, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding << " " << c.text);
        const std::optional<QString> converted = convertToEncoding(Text(c.text), c.encoding);
        if (c.converted == nullptr) {
            EXPECT_EQ(converted, std::nullopt);
        } else {
            EXPECT_EQ(converted, Text(c.converted));
        }
    }
    // A lone surrogate has no UTF-8 form: it comes back as the replacement character.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(convertToEncoding(lone, kStringEncodingUTF8),
        QString::fromUtf8("a\xef\xbf\xbd"
                          "b"));
    EXPECT_EQ(convertToEncoding(lone, kStringEncodingISOLatin1), QStringLiteral("a?b"));
}

TEST(StringExtensions, TrimWhitespaceAndNewlineCharacters)
{
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // White space goes from both ends, Unicode kinds included, and stays inside the text. As a
    // text of nothing else comes back unchanged, a caller cannot detect blank input by an empty
    // result.
    const Case cases[] = {
        {"  abc \n", "abc"},
        {"abc", "abc"},
        {"   ", "   "}, // nothing but white space stays
        {"\n", "\n"},
        {"", ""},
        {"a b", "a b"},
        {"\xe3\x80\x80x\xc2\xa0", "x"},
        {"\xc2\x85"
         "a\xe2\x80\xa8",
            "a"},
        {" \xf0\x9f\x98\x80 ", "\xf0\x9f\x98\x80"},
        {"\tx\ty\t", "x\ty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString text = Text(c.text);
        trimWhitespaceAndNewlineCharacters(text);
        EXPECT_EQ(text, Text(c.trimmed));
    }
}

TEST(StringExtensionsCaches, CharacterSetMembership)
{
    struct Case {
        unsigned set;
        char32_t codePoint;
        bool member;
    };
    // The sets are known by number alone, and these rows tell them apart: 0 has line breaks but no
    // tab or blank, 1 white space in general, 2 the reverse, 3 upper and title case, 4 what is no
    // decimal digit, 5 word separators, 6 sentence terminators, 7 those and line breaks. Set 5 has
    // "_" but not "-", in line with "snake_case" being two words above and "well-known" one.
    const Case cases[] = {
        {0, U'\n', true},
        {0, U'\r', true},
        {0, 0x85, true},
        {0, 0x2029, true},
        {0, U'\t', false},
        {0, U' ', false},
        {1, U'\t', true},
        {1, U' ', true},
        {1, 0xA0, true},
        {1, 0x3000, true},
        {1, 0x2028, true},
        {1, U'x', false},
        {2, U'x', true},
        {2, U' ', false},
        {2, 0x1F600, true},
        {3, U'A', true},
        {3, 0xC4, true},
        {3, 0x01C5, true},
        {3, 0x0416, true},
        {3, U'a', false},
        {3, 0x1D400, true},
        {4, U'7', false},
        {4, 0x0663, false},
        {4, 0x1D7CE, false},
        {4, U'x', true},
        {4, 0xBD, true},
        {5, U',', true},
        {5, U'\'', true},
        {5, 0x2019, true},
        {5, 0x2013, true},
        {5, U'_', true},
        {5, U' ', true},
        {5, U'-', false},
        {5, U'a', false},
        {5, U'+', false},
        {5, 0x10100, true},
        {6, U'.', true},
        {6, U'?', true},
        {6, U'!', true},
        {6, U'\n', false},
        {6, U';', false},
        {7, U'.', true},
        {7, U'\n', true},
        {7, 0x2028, true},
        {7, U' ', false},
        {7, U',', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " U+" << std::hex << uint32_t(c.codePoint));
        EXPECT_EQ(CachedCharacterSet(c.set).contains(c.codePoint), c.member);
    }
    // The entries are lower case and have no full stop, yet "VS." and "St." in the sentence table
    // count as abbreviations.
    EXPECT_EQ(SentenceAbbreviations(), (QStringList{QStringLiteral("vs"), QStringLiteral("st")}));
}

// In a fresh process, so that the first requests of every cache race each other.
TEST(StringExtensionsChild, DISABLED_CachesAreBuiltOnceUnderContention)
{
    // As many threads as sets, so each thread starts at a set of its own: thread 3 asks for 3, 4,
    // 5, 6, 7, 0, 1, 2.
    constexpr int kThreads = 8;
    // Holds the threads back until all have arrived; otherwise the first could fill every cache
    // before the last is created. A count above the number of threads would block them for good.
    std::latch start(kThreads);
    // Both vectors get their full size before a thread starts, and each thread writes to its own
    // slot, so no lock is needed.
    std::vector<std::vector<const void*>> seen(kThreads);
    std::vector<QStringList> sentences(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &start, &seen, &sentences] {
            start.arrive_and_wait();
            // Each thread asks in its own order, so that every cache has racing first requests.
            for (unsigned k = 0; k < 8; ++k) {
                // Keeps the address, as the question is whether all callers get the same object,
                // not an equal one.
                seen[t].push_back(&CachedCharacterSet((k + unsigned(t)) % 8));
            }
            seen[t].push_back(&SentenceAbbreviations());
            sentences[t] = extractAllSentences(QStringLiteral("Tom vs. Jerry is on. Next one."));
        });
    }
    for (std::thread& thread : threads) {
        // Has to come before the checks: the join makes the thread's writes visible here.
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (unsigned k = 0; k < 8; ++k) {
            EXPECT_EQ(seen[t][k], &CachedCharacterSet((k + unsigned(t)) % 8));
        }
        EXPECT_EQ(seen[t][8], &SentenceAbbreviations());
        EXPECT_EQ(sentences[t], (QStringList{QStringLiteral("Tom vs. Jerry is on."), QStringLiteral("Next one.")}));
    }
}

TEST(StringExtensionsCaches, CachesAreBuiltOnceFromSeveralThreads)
{
    const ChildResult child = RunTestInChild(
        QStringLiteral("StringExtensionsChild.DISABLED_CachesAreBuiltOnceUnderContention"));
    EXPECT_EQ(child.exitStatus, 0) << child.standardOutput.toStdString();
    // By default googletest exits with 0 even if the filter selects no test, so this line is the
    // proof that one ran.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
}

} // namespace
