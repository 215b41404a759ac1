#include "supervisor/CardLines.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace cardlines {

QStringList take(QUBWDGExplainFn explain)
{
    QStringList lines;
    if (!explain)
        return lines;
    std::string buffer;
    for (int i = 0; i < kMostAtOnce; ++i) {
        const std::uint32_t length = explain(nullptr, 0);
        if (length == 0)
            break;
        buffer.assign(std::min(length, kLongestLine) + 1, '\0');
        if (explain(buffer.data(), static_cast<std::uint32_t>(buffer.size())) == 0)
            break;
        // Up to its NUL, and never past the last byte the library could write.
        lines << QString::fromUtf8(buffer.data(), static_cast<qsizetype>(::strnlen(buffer.data(), buffer.size() - 1)));
    }
    return lines;
}

}  // namespace cardlines
