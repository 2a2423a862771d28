// Character sets by Unicode general category and a scanner over a QString that skips nothing
// unless told to.
//
// Positions are UTF-16 code units. A character is a code point: both halves of a surrogate
// pair answer for the pair, so a scan or search never stops between them; a lone surrogate
// answers for itself (category Cs).
#pragma once

#include <QChar>
#include <QString>

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

class CharacterSet {
public:
    // Membership: one of the categories or one of the added code points, and not one of the
    // removed ones; an inverted set holds exactly the code points this rule leaves out.
    struct Rule {
        std::vector<QChar::Category> categories;
        std::vector<char32_t> added;
        std::vector<char32_t> removed;
        bool inverted = false;
    };

    explicit CharacterSet(const Rule& rule);

    bool contains(char32_t codePoint) const
    {
        if (codePoint < 0x10000) {
            return m_basic->test(codePoint) != m_inverted;
        }
        return RuleContains(codePoint) != m_inverted;
    }
    bool containsCharacterAt(const QString& text, qsizetype index) const;

    // The complement, made from the same rule.
    CharacterSet inverted() const;

    // The first or last index in [begin, end) whose character is in the set, or -1.
    qsizetype findFirst(const QString& text, qsizetype begin, qsizetype end) const;
    qsizetype findLast(const QString& text, qsizetype begin, qsizetype end) const;

private:
    CharacterSet() = default;
    bool RuleContains(char32_t codePoint) const;

    uint64_t m_categories = 0;
    std::vector<char32_t> m_added;
    std::vector<char32_t> m_removed;
    bool m_inverted = false;
    // The rule evaluated once for the basic plane, shared with the inverse; the rarer
    // supplementary planes go through the rule on every test.
    std::shared_ptr<const std::bitset<0x10000>> m_basic;
};

// Stands for a scanner created over a text with no characters to skip.
class TextScanner {
public:
    explicit TextScanner(const QString& text)
        : m_text(text)
    {
    }

    const QString& string() const { return m_text; }
    qsizetype location() const { return m_location; }
    void setLocation(qsizetype location) { m_location = location; }
    bool isAtEnd() const { return m_location >= m_text.size(); }

    // Moves up to the next character of the set or to the end; true when anything was passed.
    bool scanUpToCharacters(const CharacterSet& set, QString* scanned = nullptr);
    // Passes the run of the set's characters at the location; true when the run is not empty.
    bool scanCharacters(const CharacterSet& set, QString* scanned = nullptr);
    // Moves up to the next occurrence of the text or to the end; true when anything was passed.
    bool scanUpToString(const QString& stop, QString* scanned = nullptr);
    // Passes one code unit; the caller knows what it is stepping over.
    void skipOneCharacter() { ++m_location; }

private:
    QString m_text;
    qsizetype m_location = 0;
};
