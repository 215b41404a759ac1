#include "Numbers.h"

namespace numbers {

QString general(double value, const QLocale& locale)
{
    // The C locale's digits, like every other number in the log (times,
    // codes, the status byte); only the decimal separator is the locale's.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = c.toString(value, 'g', 15);
    text.replace(c.decimalPoint(), locale.decimalPoint());
    return text;
}

QString hex(std::uint32_t value, int minDigits)
{
    return QStringLiteral("%1").arg(value, minDigits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace numbers
