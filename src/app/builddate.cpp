/*
 * Turns the compiler's date-macro text into a YYYY/MM/DD string: the month name is looked up in a
 * fixed table, the day is zero-padded and the year is moved to the front.
 */
#include "app/builddate.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

QString buildDateFromMacro(const QString& macroDate)
{
    static const QHash<QString, QString> months = {
        { QStringLiteral("Jan"), QStringLiteral("01") },
        { QStringLiteral("Feb"), QStringLiteral("02") },
        { QStringLiteral("Mar"), QStringLiteral("03") },
        { QStringLiteral("Apr"), QStringLiteral("04") },
        { QStringLiteral("May"), QStringLiteral("05") },
        { QStringLiteral("Jun"), QStringLiteral("06") },
        { QStringLiteral("Jul"), QStringLiteral("07") },
        { QStringLiteral("Aug"), QStringLiteral("08") },
        { QStringLiteral("Sep"), QStringLiteral("09") },
        { QStringLiteral("Oct"), QStringLiteral("10") },
        { QStringLiteral("Nov"), QStringLiteral("11") },
        { QStringLiteral("Dec"), QStringLiteral("12") },
    };
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));

    // Splitting on runs of whitespace and dropping empty parts keeps the double space before a
    // one-digit day ("Jan  5 …") from adding an empty part, so it still yields three parts.
    const QStringList parts = macroDate.split(whitespace, Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return {};
    // An unknown month name gives "00" instead of failing. A day of "5" is padded to "05", and a
    // two-digit day is left as it is.
    const QString month = months.value(parts.at(0), QStringLiteral("00"));
    const QString day = parts.at(1).rightJustified(2, QLatin1Char('0'));
    return QStringLiteral("%1/%2/%3").arg(parts.at(2), month, day);
}
