/*
 * Finds header fields by a linear search that ignores case, so setting a name again updates its
 * entry instead of adding one.
 */
#include "URLRequest.h"

QString URLRequest::valueForHTTPHeaderField(const QString& field) const
{
    for (const auto& [name, value] : m_headerFields) {
        if (name.compare(field, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return QString();
}

void URLRequest::setValueForHTTPHeaderField(const QString& value, const QString& field)
{
    for (auto& [name, existing] : m_headerFields) {
        if (name.compare(field, Qt::CaseInsensitive) == 0) {
            // The newest spelling wins, but the entry keeps its place.
            name = field;
            existing = value;
            return;
        }
    }
    m_headerFields.append({field, value});
}
