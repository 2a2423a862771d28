// The text toolkit of the foundation layer: percent escaping for URLs and its reverse,
// sentences and words, parenthesised passages, prefix and suffix editing, an integer test,
// a lossy round trip through another text encoding, and trimming in place.
//
// Strings are QString; positions and lengths are UTF-16 code units, and a range whose
// location is kNotFound (with length 0) was not found. Where there may be no result at all,
// the result is std::optional, so that "none" differs from the empty text. Every function may
// be called from any thread; only trimWhitespaceAndNewlineCharacters changes its argument.
//
// Unlike Qt's startsWith, endsWith and contains, an empty prefix, suffix or argument never
// matches here; unlike QString::trimmed, trimming leaves a text of white space alone; unlike
// QUrl::fromPercentEncoding, unescaping refuses a stray "%" and bytes that are no UTF-8.
//
// Prefix, suffix and contains tests compare UTF-16 code units, without canonical equivalence:
// a precomposed U+00E9 does not match "e" followed by the combining U+0301. The
// case-insensitive prefix folds each character alone (simple case folding: "ß" is no "SS").
#pragma once

#include "TextScanner.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>

constexpr int64_t kNotFound = INT64_MAX;

struct StringRange {
    int64_t location = kNotFound;
    int64_t length = 0;

    bool found() const { return location != kNotFound; }
    bool operator==(const StringRange&) const = default;
};

using IndexSet = std::set<int64_t>;

bool hasCaseInsensitivePrefix(const QString& string, const QString& prefix);

// Every byte of the UTF-8 form is written as "%XX" (uppercase) except ASCII letters and
// digits, "-_.!~*'()" and ";$,". A lone surrogate has no UTF-8 form: it becomes "?", written
// "%3F" (unlike convertToEncoding, which gives U+FFFD for it), so it does not come back.
QString urlEscapedString(const QString& string);
// Every "%XX" decoded, consecutive ones as UTF-8; nothing when a "%" lacks two hexadecimal
// digits or the bytes are no valid UTF-8. "+" stays as it is; "%EF%BB%BF" is U+FEFF wherever
// it stands, at the start included, so escaping and unescaping gives the text back.
std::optional<QString> unescapeURLString(const QString& string);

// From the start to the end of the first sentence, leading white space included.
QString extractFirstSentence(const QString& string);
// Every sentence in order; the white space between sentences belongs to none.
QStringList extractAllSentences(const QString& string);
// The start of every sentence; white space at the very start is not passed over.
IndexSet extractSentenceIndices(const QString& string);

// The text without its parenthesised passages (each from a "(" to the first ")" after it) and
// the white space directly before them; an unmatched "(" drops the rest of the text.
QString stripParenthesis(const QString& string);

bool containsString(const QString& string, const QString& other);

// Words are what lies between separators: white space, newlines and punctuation other than
// "-". Nothing for an empty text.
std::optional<QStringList> extractAllWords(const QString& string);
// The index must be less than the length.
StringRange rangeOfWordAtLocation(const QString& string, int64_t index);
// The first word after the separator at the index; not found when the index is inside a word.
StringRange rangeOfNextWordFromLocation(const QString& string, int64_t index);

// Without a match these return the argument itself (the same shared text, not a copy).
QString stringByDeletingPrefix(const QString& string, const QString& prefix);
QString stringByDeletingSuffix(const QString& string, const QString& suffix);
QString stringByReplacingPrefix(const QString& string, const QString& prefix, const QString& replacement);
QString stringByReplacingSuffix(const QString& string, const QString& suffix, const QString& replacement);

// An optional "+" or "-" followed by decimal digits of any script (a lone sign counts).
bool isIntegerNumber(const QString& string);

// Encoding numbers as the rest of the system knows them.
enum StringEncoding : uint64_t {
    kStringEncodingASCII = 1,
    kStringEncodingJapaneseEUC = 3,
    kStringEncodingUTF8 = 4,
    kStringEncodingISOLatin1 = 5,
    kStringEncodingShiftJIS = 8,
    kStringEncodingISOLatin2 = 9,
    kStringEncodingUnicode = 10,
    kStringEncodingWindowsCP1251 = 11,
    kStringEncodingWindowsCP1252 = 12,
    kStringEncodingWindowsCP1253 = 13,
    kStringEncodingWindowsCP1254 = 14,
    kStringEncodingWindowsCP1250 = 15,
    kStringEncodingISO2022JP = 21,
    kStringEncodingMacOSRoman = 30,
    kStringEncodingUTF32 = 0x8c000100,
    kStringEncodingUTF16BigEndian = 0x90000100,
    kStringEncodingUTF16LittleEndian = 0x94000100,
    kStringEncodingUTF32BigEndian = 0x98000100,
    kStringEncodingUTF32LittleEndian = 0x9c000100,
};

// The text converted to the encoding and read back. A character the encoding lacks comes back
// as "?" (U+FFFD for the Unicode encodings, which lack only lone surrogates); nothing for an
// encoding number not listed above or bytes that do not read back.
std::optional<QString> convertToEncoding(const QString& string, uint64_t encoding);

// Removes white space and newlines from both ends; a text of nothing else stays as it is.
void trimWhitespaceAndNewlineCharacters(QString& string);

// The shared sets, each built on its first request under LazyCacheLock (no other lock is taken
// while it is held) and published whole through an atomic pointer, so that every later request
// reads it without the lock. They are never changed or freed:
// 0 newlines (U+000A to U+000D, U+0085, U+2028, U+2029); 1 white space and newlines (category
// Z, U+0009 to U+000D, U+0085); 2 the inverse of 1; 3 upper case (Lu, Lt); 4 the inverse of
// decimal digits (Nd); 5 word separators (1 and category P, without "-"); 6 ".?!"; 7 the
// newlines of 0 and ".?!". Only the indices 0 to 7 are valid.
const CharacterSet& CachedCharacterSet(unsigned index);
// The words that never end a sentence before a terminator: "vs" and "st"; built and published
// like the sets.
const QStringList& SentenceAbbreviations();

// Moves the scanner from the start of a sentence to its end.
void ScanSentence(TextScanner& scanner);
