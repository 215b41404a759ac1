// The window's designed make-up; the benchmark finds the memo and the list
// by it too.
#pragma once

namespace layout {

// The designed client area: memo, 3 px splitter, 192 px list, 256 px high.
inline constexpr int kMemoWidth = 317;
inline constexpr int kSplitterWidth = 3;
inline constexpr int kListWidth = 192;
inline constexpr int kClientHeight = 256;

}  // namespace layout
