// Statistics the benchmark's programs print.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace stats {

// The nearest-rank percentile (p from 0 to 1) of ascending values; 0 when
// there are none.
inline double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline double largest(const std::vector<double>& sorted)
{
    return sorted.empty() ? 0.0 : sorted.back();
}

}  // namespace stats
