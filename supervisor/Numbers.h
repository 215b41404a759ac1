// How the supervisor writes numbers in its log.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace numbers {

// Shortest general form, at most 15 significant digits, ASCII digits, the
// locale's decimal separator and no group separators.
QString general(double value, const QLocale& locale);

// Upper-case hexadecimal, zero-padded to at least minDigits.
QString hex(std::uint32_t value, int minDigits);

}  // namespace numbers
