/*
 * Tests a category rule once for every code point of the basic plane and keeps the answers in a
 * shared bit table, from which the searches and scans then read. Loops step one code unit at a
 * time, but each test first widens the unit to its whole code point. The scanner's searches leave
 * the location at the end of the text when nothing is found.
 */
#include "TextScanner.h"

#include <algorithm>

namespace {

uint64_t CategoryBit(QChar::Category category)
{
    return uint64_t(1) << unsigned(category);
}

bool Holds(const std::vector<char32_t>& codePoints, char32_t codePoint)
{
    return std::find(codePoints.begin(), codePoints.end(), codePoint) != codePoints.end();
}

// The code point the unit at index belongs to.
char32_t CodePointAt(const QString& text, qsizetype index)
{
    const char16_t unit = text.at(index).unicode();
    // For U+1F600, stored as D83D DE00, either index gives 0x1F600. The bounds tests keep the
    // neighbour reads inside the text.
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(unit, text.at(index + 1).unicode());
    }
    if (QChar::isLowSurrogate(unit) && index > 0 && text.at(index - 1).isHighSurrogate()) {
        return QChar::surrogateToUcs4(text.at(index - 1).unicode(), unit);
    }
    return unit;
}

} // namespace

CharacterSet::CharacterSet(const Rule& rule)
    : m_added(rule.added)
    , m_removed(rule.removed)
    , m_inverted(rule.inverted)
{
    for (QChar::Category category : rule.categories) {
        m_categories |= CategoryBit(category);
    }
    // The table needs the finished category mask and leaves the inversion out, since contains()
    // applies that after the lookup.
    auto basic = std::make_shared<std::bitset<0x10000>>();
    for (char32_t codePoint = 0; codePoint < 0x10000; ++codePoint) {
        basic->set(codePoint, RuleContains(codePoint));
    }
    m_basic = std::move(basic);
}

bool CharacterSet::RuleContains(char32_t codePoint) const
{
    const bool member = (m_categories & CategoryBit(QChar::category(codePoint))) != 0 || Holds(m_added, codePoint);
    // Removal wins over both categories and additions.
    return member && !Holds(m_removed, codePoint);
}

bool CharacterSet::containsCharacterAt(const QString& text, qsizetype index) const
{
    return contains(CodePointAt(text, index));
}

CharacterSet CharacterSet::inverted() const
{
    CharacterSet inverse = *this;
    // Flipping the flag is enough, so the copy goes on sharing the table.
    inverse.m_inverted = !m_inverted;
    return inverse;
}

qsizetype CharacterSet::findFirst(const QString& text, qsizetype begin, qsizetype end) const
{
    for (qsizetype index = begin; index < end; ++index) {
        if (containsCharacterAt(text, index)) {
            return index;
        }
    }
    return -1;
}

qsizetype CharacterSet::findLast(const QString& text, qsizetype begin, qsizetype end) const
{
    // The index is signed: with begin 0 the loop ends at -1 instead of wrapping.
    for (qsizetype index = end - 1; index >= begin; --index) {
        if (containsCharacterAt(text, index)) {
            return index;
        }
    }
    return -1;
}

bool TextScanner::scanUpToCharacters(const CharacterSet& set, QString* scanned)
{
    const qsizetype start = m_location;
    const qsizetype stop = set.findFirst(m_text, start, m_text.size());
    m_location = stop < 0 ? m_text.size() : stop;
    if (scanned != nullptr) {
        *scanned = m_text.mid(start, m_location - start);
    }
    return m_location > start;
}

bool TextScanner::scanCharacters(const CharacterSet& set, QString* scanned)
{
    const qsizetype start = m_location;
    while (m_location < m_text.size() && set.containsCharacterAt(m_text, m_location)) {
        ++m_location;
    }
    if (scanned != nullptr) {
        *scanned = m_text.mid(start, m_location - start);
    }
    return m_location > start;
}

bool TextScanner::scanUpToString(const QString& stop, QString* scanned)
{
    // Steps over single units can leave the location past the end, so it is clamped first. An
    // empty stop text matches at once and nothing moves.
    const qsizetype start = std::min(m_location, m_text.size());
    const qsizetype found = m_text.indexOf(stop, start);
    m_location = found < 0 ? m_text.size() : found;
    if (scanned != nullptr) {
        *scanned = m_text.mid(start, m_location - start);
    }
    return m_location > start;
}
