#include "supervisor/Loggable.h"

#include <limits>

bool TLoggable::HasSeen(std::uint32_t code) const
{
    return SeenIndex.count(static_cast<std::int32_t>(code)) != 0;
}

void TLoggable::AddSeen(std::uint32_t code)
{
    const auto c = static_cast<std::int32_t>(code);
    if (SeenIndex.insert(c).second)
        Seen.push_back(c);
}

QString TLoggable::Line(const QString& name, std::uint32_t code)
{
    return code == 0 ? name + QStringLiteral(" OK") : name + QStringLiteral(" Error ") + QString::number(code);
}

const QString& TLoggable::LineFor(std::uint32_t code)
{
    if (!HasLastLine || code != LastCode) {
        LastLine = Line(Name, code);
        LastCode = code;
        HasLastLine = true;
    }
    return LastLine;
}

QString TLoggable::LongestLine() const
{
    return Line(Name, std::numeric_limits<std::uint32_t>::max());
}
