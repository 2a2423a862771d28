/*
 * Finds sentences, words, prefixes and white space in text, and converts text to and from URL
 * escapes and other encodings. The searches run on shared character sets that LazyCached builds
 * once, under a lock, and publishes through atomic pointers. The sentence functions drive a
 * TextScanner through ScanSentence, which asks RunEndsSentence whether a run of terminators closes
 * the sentence. URL unescaping validates its bytes here, while convertToEncoding leaves the
 * conversion to ICU. The cached sets and the abbreviation list are the state that calls share.
 */
#include "StringExtensions.h"

#include "DateExtensions.h"
#include "UniqueHandle.h"

#include <unicode/ucnv.h>

#include <QByteArray>
#include <QStringDecoder>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

// One slot per case of CharacterSetRule, whose default stands for index 7. A new set needs a
// larger count here as well as its own case there.
constexpr unsigned kCharacterSetCount = 8;

// Published once complete; a reader that finds a pointer uses it without the lock. Never
// freed: a thread may still be scanning while the process exits.
std::array<std::atomic<const CharacterSet*>, kCharacterSetCount> gCharacterSets{};
std::atomic<const QStringList*> gSentenceAbbreviations = nullptr;

// Double-checked creation: the acquire load pairs with the release store, so a thread that sees
// the pointer also sees the finished object behind it.
template <typename T, typename Build>
const T& LazyCached(std::atomic<const T*>& slot, Build build)
{
    if (const T* value = slot.load(std::memory_order_acquire)) {
        return *value;
    }
    std::lock_guard guard(LazyCacheLock);
    // Looks again under the lock, because another thread may have built the value between the
    // first load and the lock. Relaxed order is enough here, since the lock already orders this
    // read after that thread's store.
    const T* value = slot.load(std::memory_order_relaxed);
    if (value == nullptr) {
        // The slot takes over ownership from the unique_ptr. If build throws, the slot stays null
        // and the next request tries again.
        value = build().release();
        slot.store(value, std::memory_order_release);
    }
    return *value;
}

const std::vector<char32_t> kNewlines = {0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029};
// The controls have category Cc, so the separator categories do not cover them; U+2028 and U+2029
// are absent because the line and paragraph categories do.
const std::vector<char32_t> kWhitespaceControls = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x85};
const std::vector<QChar::Category> kSeparatorCategories = {QChar::Separator_Space, QChar::Separator_Line,
    QChar::Separator_Paragraph};
const std::vector<char32_t> kTerminators = {'.', '?', '!'};

// Each set from its own rule: a set built from another cached set would take the lock twice.
CharacterSet::Rule CharacterSetRule(unsigned index)
{
    // The fields are categories, added, removed and inverted, in that order.
    switch (index) {
    case 0:
        return {{}, kNewlines, {}, false};
    case 1:
        return {kSeparatorCategories, kWhitespaceControls, {}, false};
    case 2:
        return {kSeparatorCategories, kWhitespaceControls, {}, true};
    case 3:
        return {{QChar::Letter_Uppercase, QChar::Letter_Titlecase}, {}, {}, false};
    case 4:
        return {{QChar::Number_DecimalDigit}, {}, {}, true};
    case 5: {
        std::vector<QChar::Category> categories = kSeparatorCategories;
        categories.insert(categories.end(),
            {QChar::Punctuation_Connector, QChar::Punctuation_Dash, QChar::Punctuation_Open, QChar::Punctuation_Close,
                QChar::Punctuation_InitialQuote, QChar::Punctuation_FinalQuote, QChar::Punctuation_Other});
        // A removed code point wins over its category: "-" is dash punctuation, yet "well-known"
        // has to stay one word.
        return {categories, kWhitespaceControls, {'-'}, false};
    }
    case 6:
        return {{}, kTerminators, {}, false};
    default: {
        std::vector<char32_t> added = kNewlines;
        added.insert(added.end(), kTerminators.begin(), kTerminators.end());
        return {{}, added, {}, false};
    }
    }
}

// Names for the indices of CachedCharacterSet. They must keep step with the cases of
// CharacterSetRule.
enum : unsigned {
    kSetWhitespace = 1,
    kSetNonWhitespace = 2,
    kSetUppercase = 3,
    kSetNonDigits = 4,
    kSetWordSeparators = 5,
    kSetTerminators = 6,
    kSetLineOrSentenceEnds = 7,
};

// The word comes without its final terminator, so the list holds "vs" and not "vs.". Case is
// ignored: "St" matches too.
bool IsSentenceAbbreviation(const QString& word)
{
    for (const QString& abbreviation : SentenceAbbreviations()) {
        if (word.size() == abbreviation.size() && word.compare(abbreviation, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the run of terminators from runStart to the scanner's location ends the sentence
// that began at sentenceStart.
bool RunEndsSentence(const QString& text, qsizetype sentenceStart, qsizetype runStart, qsizetype afterRun)
{
    // The caller has made sure that afterRun lies inside the text; the end of the text closes a
    // sentence without this test.
    const CharacterSet& whitespace = CachedCharacterSet(kSetWhitespace);
    if (!whitespace.containsCharacterAt(text, afterRun)) {
        return false; // "3.14", "e.g"
    }
    // Finds where the last word before the run begins. In "Hello. World is big." the first run has
    // no white space before it, so the sentence continues to the final stop.
    const qsizetype space = whitespace.findLast(text, sentenceStart, runStart);
    if (space < 0) {
        return false; // a sentence of one word goes on
    }
    const QString word = text.mid(space + 1, runStart - space - 1);
    if (IsSentenceAbbreviation(word)) {
        return false;
    }
    // Dots inside the word count, not the run after it: "U.S" has three units and goes on to the
    // capital test, while "example.com" is longer and ends the sentence here.
    if (!word.contains(QLatin1Char('.')) || word.size() > 3) {
        return true;
    }
    // A short dotted word ("U.S", "e.g") ends the sentence only before a capital.
    qsizetype next = CachedCharacterSet(kSetNonWhitespace).findFirst(text, afterRun, text.size());
    // Only white space follows. Falling back to afterRun, which is white space itself, makes the
    // capital test fail, so the sentence goes on.
    if (next < 0) {
        next = afterRun;
    }
    return CachedCharacterSet(kSetUppercase).containsCharacterAt(text, next);
}

// An empty prefix must not match, or stringByReplacingPrefix would put its replacement in front of
// every text.
bool HasPrefix(const QString& string, const QString& prefix)
{
    return !prefix.isEmpty() && string.startsWith(prefix);
}

bool HasSuffix(const QString& string, const QString& suffix)
{
    return !suffix.isEmpty() && string.endsWith(suffix);
}

// "%" is not in the list, so a literal one is written as "%25" and unescaping cannot mistake it
// for an escape. "+", "&" and "=" are escaped too, which keeps them apart from the separators of a
// form.
bool IsUnescapedURLByte(char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
        return true;
    }
    return byte != '\0' && QByteArrayView("-_.!~*'();$,").contains(byte);
}

// Takes ASCII digits and letters of either case; -1 marks anything else, including the decimal
// digits of other scripts.
int HexValue(QChar character)
{
    const char16_t unit = character.unicode();
    if (unit >= '0' && unit <= '9') {
        return unit - '0';
    }
    if (unit >= 'a' && unit <= 'f') {
        return unit - 'a' + 10;
    }
    if (unit >= 'A' && unit <= 'F') {
        return unit - 'A' + 10;
    }
    return -1;
}

// Well-formed UTF-8 only: no overlong forms, no encoded surrogates, nothing past U+10FFFF.
bool IsValidUTF8(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        int trailing = 0;
        // The range allowed for the first trailing byte. Some lead bytes narrow it below; later
        // trailing bytes use the full 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            // After 0xE0 a smaller second byte would be an overlong form; after 0xED a larger one
            // would encode a surrogate, as ED A0 80 does for U+D800.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            // After 0xF0 a smaller second byte would be overlong; after 0xF4 a larger one would
            // pass U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The last trailing byte sits at i + trailing and must exist: a three-byte lead at 0 in
        // two bytes gives 0 + 2 >= 2 and is refused before any read past the end.
        if (i + trailing >= size) {
            return false;
        }
        for (int k = 1; k <= trailing; ++k) {
            const unsigned char byte = data[i + k];
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (byte < min || byte > max) {
                return false;
            }
        }
        i += trailing + 1;
    }
    return true;
}

// Names under which ICU opens the converters. A null result is how convertToEncoding learns that a
// number is not supported, so a new encoding needs an entry here.
const char* ConverterName(uint64_t encoding)
{
    switch (encoding) {
    case kStringEncodingASCII:
        return "US-ASCII";
    case kStringEncodingJapaneseEUC:
        return "EUC-JP";
    case kStringEncodingUTF8:
        return "UTF-8";
    case kStringEncodingISOLatin1:
        return "ISO-8859-1";
    case kStringEncodingShiftJIS:
        return "Shift_JIS";
    case kStringEncodingISOLatin2:
        return "ISO-8859-2";
    case kStringEncodingUnicode:
        return "UTF-16";
    case kStringEncodingWindowsCP1251:
        return "windows-1251";
    case kStringEncodingWindowsCP1252:
        return "windows-1252";
    case kStringEncodingWindowsCP1253:
        return "windows-1253";
    case kStringEncodingWindowsCP1254:
        return "windows-1254";
    case kStringEncodingWindowsCP1250:
        return "windows-1250";
    case kStringEncodingISO2022JP:
        return "ISO-2022-JP";
    case kStringEncodingMacOSRoman:
        return "macintosh";
    case kStringEncodingUTF32:
        return "UTF-32";
    case kStringEncodingUTF16BigEndian:
        return "UTF-16BE";
    case kStringEncodingUTF16LittleEndian:
        return "UTF-16LE";
    case kStringEncodingUTF32BigEndian:
        return "UTF-32BE";
    case kStringEncodingUTF32LittleEndian:
        return "UTF-32LE";
    default:
        return nullptr;
    }
}

// These encodings keep ICU's own substitute; the others get "?" in convertToEncoding.
bool IsUnicodeEncoding(uint64_t encoding)
{
    return encoding == kStringEncodingUTF8 || encoding == kStringEncodingUnicode || encoding == kStringEncodingUTF32
        || encoding == kStringEncodingUTF16BigEndian || encoding == kStringEncodingUTF16LittleEndian
        || encoding == kStringEncodingUTF32BigEndian || encoding == kStringEncodingUTF32LittleEndian;
}

using Converter = UniqueHandle<UConverter, ucnv_close>;

} // namespace

const CharacterSet& CachedCharacterSet(unsigned index)
{
    return LazyCached(gCharacterSets[index],
        [index] { return std::make_unique<CharacterSet>(CharacterSetRule(index)); });
}

const QStringList& SentenceAbbreviations()
{
    return LazyCached(gSentenceAbbreviations, [] {
        return std::make_unique<QStringList>(QStringList{QStringLiteral("vs"), QStringLiteral("st")});
    });
}

// Stops at the end of the text, before a newline, or after a run of terminators that
// RunEndsSentence accepts; a run such as "?!" is judged as one. In "See Jones vs. Smith. Bye" the
// run at 12 follows "vs" and is passed over, and the run at 19 ends the sentence with the scanner
// at 20. A scanner that starts on a newline does not move, which callers that loop must allow for.
void ScanSentence(TextScanner& scanner)
{
    const QString& text = scanner.string();
    const qsizetype sentenceStart = scanner.location();
    const CharacterSet& ends = CachedCharacterSet(kSetLineOrSentenceEnds);
    const CharacterSet& terminators = CachedCharacterSet(kSetTerminators);
    scanner.scanUpToCharacters(ends);
    while (!scanner.isAtEnd()) {
        const qsizetype runStart = scanner.location();
        if (!scanner.scanCharacters(terminators)) {
            return; // a newline: the sentence ends before it
        }
        if (scanner.isAtEnd() || RunEndsSentence(text, sentenceStart, runStart, scanner.location())) {
            return;
        }
        // The refused run is already behind the scanner, so each round makes progress.
        scanner.scanUpToCharacters(ends);
    }
}

bool hasCaseInsensitivePrefix(const QString& string, const QString& prefix)
{
    return !prefix.isEmpty() && string.startsWith(prefix, Qt::CaseInsensitive);
}

// Works on UTF-8 bytes, not characters: U+00E9 is C3 A9 and becomes "%C3%A9".
QString urlEscapedString(const QString& string)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const QByteArray bytes = string.toUtf8();
    QString escaped;
    escaped.reserve(bytes.size());
    for (const char byte : bytes) {
        if (IsUnescapedURLByte(byte)) {
            escaped.append(QLatin1Char(byte));
        } else {
            // char may be signed; without the cast a byte from 0x80 up could shift to a negative
            // index.
            const auto value = static_cast<unsigned char>(byte);
            escaped.append(QLatin1Char('%'));
            escaped.append(QLatin1Char(kHexDigits[value >> 4]));
            escaped.append(QLatin1Char(kHexDigits[value & 0x0F]));
        }
    }
    return escaped;
}

// Copies plain characters and decodes runs of escapes, giving up on the whole text at the first
// bad one.
std::optional<QString> unescapeURLString(const QString& string)
{
    QString result;
    result.reserve(string.size());
    qsizetype i = 0;
    while (i < string.size()) {
        if (string.at(i) != QLatin1Char('%')) {
            result.append(string.at(i));
            ++i;
            continue;
        }
        // One run of escapes is one byte sequence, decoded as a whole.
        QByteArray bytes;
        // The bytes of one character may span several escapes, so "%C3%A9" has to be gathered
        // before it is checked. In "%C3x%A9" the "x" splits the run, and the lone C3 is refused.
        while (i < string.size() && string.at(i) == QLatin1Char('%')) {
            // Both digits must lie inside the text: "%4" gives 0 + 2 >= 2 and fails, "%41" passes.
            if (i + 2 >= string.size()) {
                return std::nullopt;
            }
            const int high = HexValue(string.at(i + 1));
            const int low = HexValue(string.at(i + 2));
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            bytes.append(char(high * 16 + low));
            i += 3;
        }
        // Checked before decoding, because the decoder would put U+FFFD in place of bad bytes.
        if (!IsValidUTF8(bytes)) {
            return std::nullopt;
        }
        // QString::fromUtf8 would drop a leading U+FEFF as a byte-order mark.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        result.append(decoder.decode(bytes));
    }
    return result;
}

QString extractFirstSentence(const QString& string)
{
    TextScanner scanner(string);
    ScanSentence(scanner);
    return string.left(scanner.location());
}

// White space is skipped before the loop and after each sentence. Every newline of the sentence
// set is also in the white space set, so ScanSentence never starts on one and always advances. "Hi
// there. Bye now." gives "Hi there." and "Bye now.".
QStringList extractAllSentences(const QString& string)
{
    const CharacterSet& whitespace = CachedCharacterSet(kSetWhitespace);
    QStringList sentences;
    TextScanner scanner(string);
    scanner.scanCharacters(whitespace);
    while (!scanner.isAtEnd()) {
        const qsizetype start = scanner.location();
        ScanSentence(scanner);
        const qsizetype end = scanner.location();
        if (end > start) {
            sentences.append(string.mid(start, end - start));
        }
        scanner.scanCharacters(whitespace);
    }
    return sentences;
}

// Gives 0 and 10 for "Hi there. Bye now.". Leading white space belongs to the first sentence, so "
// Hi there." gives 0, not 2.
IndexSet extractSentenceIndices(const QString& string)
{
    const CharacterSet& whitespace = CachedCharacterSet(kSetWhitespace);
    IndexSet indices;
    TextScanner scanner(string);
    do {
        const qsizetype start = scanner.location();
        ScanSentence(scanner);
        // ScanSentence stays put on an empty text or a leading newline, and no sentence starts
        // there. The white space scan below then moves past the newline, so the loop still ends.
        if (scanner.location() > start) {
            indices.insert(start);
        }
        scanner.scanCharacters(whitespace);
    } while (!scanner.isAtEnd());
    return indices;
}

// Copies the stretches between passages. In "Tea (hot) now" the "(" is at 4 and the last character
// before the space at 2, so "Tea" is copied up to 3, the search resumes at 9 and " now" completes
// "Tea now".
QString stripParenthesis(const QString& string)
{
    const CharacterSet& nonWhitespace = CachedCharacterSet(kSetNonWhitespace);
    const qsizetype length = string.size();
    QString result;
    qsizetype position = 0;
    qsizetype remaining = length;
    // At the top of the loop remaining is always length - position.
    while (remaining > 0) {
        const qsizetype open = string.indexOf(QLatin1Char('('), position);
        qsizetype cut = position + remaining;
        if (open >= 0) {
            // The white space before the "(" goes with the passage, unless it is all there is.
            const qsizetype last = nonWhitespace.findLast(string, position, open);
            cut = last >= 0 ? last + 1 : open;
        }
        result.append(QStringView(string).mid(position, cut - position));
        remaining -= cut - position;
        if (remaining == 0) {
            break;
        }
        // Only white space can lie between cut and the "(", so this finds the first ")" after the
        // "(". Nesting is not followed: "a (b (c) d) e" becomes "a d) e".
        const qsizetype close = string.indexOf(QLatin1Char(')'), cut);
        position = close >= 0 ? close + 1 : length;
        remaining = length - position;
    }
    return result;
}

bool containsString(const QString& string, const QString& other)
{
    return !other.isEmpty() && string.contains(other);
}

// A text of separators alone gives an empty list, which differs from the missing result for an
// empty text.
std::optional<QStringList> extractAllWords(const QString& string)
{
    if (string.isEmpty()) {
        return std::nullopt;
    }
    const CharacterSet& separators = CachedCharacterSet(kSetWordSeparators);
    QStringList words;
    TextScanner scanner(string);
    for (;;) {
        scanner.scanCharacters(separators);
        QString word;
        // With the separators passed, an empty scan can only mean the end of the text.
        if (!scanner.scanUpToCharacters(separators, &word)) {
            break;
        }
        words.append(word);
    }
    return words;
}

// Widens from the index to the nearest separators or the ends of the text. In "one two" index 5
// finds the space at 3 and none after it, giving location 4 and length 3.
StringRange rangeOfWordAtLocation(const QString& string, int64_t index)
{
    const CharacterSet& separators = CachedCharacterSet(kSetWordSeparators);
    if (separators.containsCharacterAt(string, index)) {
        return {};
    }
    const qsizetype before = separators.findLast(string, 0, index);
    const qsizetype start = before >= 0 ? before + 1 : 0;
    const qsizetype after = separators.findFirst(string, index + 1, string.size());
    const qsizetype end = after >= 0 ? after : string.size();
    return {start, end - start};
}

// In "one, two" index 3 is the comma; the next character that is no separator is at 5, giving
// location 5 and length 3. Separators up to the end of the text give a range that is not found.
StringRange rangeOfNextWordFromLocation(const QString& string, int64_t index)
{
    const CharacterSet& separators = CachedCharacterSet(kSetWordSeparators);
    if (!separators.containsCharacterAt(string, index)) {
        return {};
    }
    const qsizetype start = separators.inverted().findFirst(string, index, string.size());
    if (start < 0) {
        return {};
    }
    const qsizetype after = separators.findFirst(string, start, string.size());
    const qsizetype end = after >= 0 ? after : string.size();
    return {start, end - start};
}

QString stringByDeletingPrefix(const QString& string, const QString& prefix)
{
    return HasPrefix(string, prefix) ? string.mid(prefix.size()) : string;
}

QString stringByDeletingSuffix(const QString& string, const QString& suffix)
{
    return HasSuffix(string, suffix) ? string.left(string.size() - suffix.size()) : string;
}

QString stringByReplacingPrefix(const QString& string, const QString& prefix, const QString& replacement)
{
    return HasPrefix(string, prefix) ? replacement + string.mid(prefix.size()) : string;
}

QString stringByReplacingSuffix(const QString& string, const QString& suffix, const QString& replacement)
{
    return HasSuffix(string, suffix) ? string.left(string.size() - suffix.size()) + replacement : string;
}

// Looks for the first character that is no digit, past a sign if there is one. The empty text is
// turned away first because at(0) needs a character.
bool isIntegerNumber(const QString& string)
{
    if (string.isEmpty()) {
        return false;
    }
    const qsizetype digits = string.at(0) == QLatin1Char('+') || string.at(0) == QLatin1Char('-') ? 1 : 0;
    return CachedCharacterSet(kSetNonDigits).findFirst(string, digits, string.size()) < 0;
}

std::optional<QString> convertToEncoding(const QString& string, uint64_t encoding)
{
    const char* name = ConverterName(encoding);
    if (name == nullptr) {
        return std::nullopt;
    }
    if (string.isEmpty()) {
        return QStringLiteral(""); // no bytes, which read back as the empty text
    }
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Going out: a character the encoding lacks becomes the substitute.
    if (!IsUnicodeEncoding(encoding)) {
        // A status of its own: if the substitute cannot be set, the conversion still goes ahead
        // with the converter's default.
        UErrorCode substituteStatus = U_ZERO_ERROR;
        ucnv_setSubstChars(converter.get(), "?", 1, &substituteStatus);
    }
    const auto* units = reinterpret_cast<const UChar*>(string.utf16());
    const auto unitCount = int32_t(string.size());
    // A first call without a buffer only measures. ICU reports the length together with
    // U_BUFFER_OVERFLOW_ERROR, so that one error is the expected outcome.
    const int32_t byteCount = ucnv_fromUChars(converter.get(), nullptr, 0, units, unitCount, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    QByteArray bytes(byteCount, Qt::Uninitialized);
    // ICU functions do nothing when they are handed a failed status, so the overflow has to be
    // cleared before the real call. An exactly filled buffer then gives just a warning, which
    // U_FAILURE does not count.
    status = U_ZERO_ERROR;
    ucnv_fromUChars(converter.get(), bytes.data(), byteCount, units, unitCount, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }

    // Coming back: bytes that do not read back give nothing.
    ucnv_reset(converter.get());
    // The default callback would turn malformed bytes into U+FFFD; this one makes them an error.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    const int32_t backCount = ucnv_toUChars(converter.get(), nullptr, 0, bytes.constData(), byteCount, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    // Measured anew, since the length can change: a surrogate pair that ASCII lacks comes back as
    // a single "?".
    QString back(backCount, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(back.data()), backCount, bytes.constData(), byteCount,
        &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return back;
}

// For "  ab " the first search gives 2 and leaves "ab ", the second gives 1 and the text is cut to
// two units. In a text of white space both searches give -1 and nothing is changed.
void trimWhitespaceAndNewlineCharacters(QString& string)
{
    const CharacterSet& nonWhitespace = CachedCharacterSet(kSetNonWhitespace);
    const qsizetype first = nonWhitespace.findFirst(string, 0, string.size());
    if (first > 0) {
        string.remove(0, first);
    }
    // Searched after the front is cut, because that moves the indices.
    const qsizetype last = nonWhitespace.findLast(string, 0, string.size());
    if (last >= 0 && last < string.size() - 1) {
        string.truncate(last + 1);
    }
}
