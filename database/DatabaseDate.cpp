/*
 * Renders a date column's value as fixed-format UTC text, with a marker for no date.
 */
#include "DatabaseDate.h"

#include "DateExtensions.h"

QString DatabaseDate::description() const
{
    if (m_null) {
        return QStringLiteral("(null)");
    }
    return DateStringWithCachedFormat(m_time, QStringLiteral("yyyy-MM-dd HH:mm:ss Z"), QStringLiteral("en_US_POSIX"),
        GMTTimeZone());
}
