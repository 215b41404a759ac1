// What the card library has to say for the memo, through its optional
// WDGExplain (card/QUBWDG.h).
#pragma once

#include "card/QUBWDG.h"

#include <QStringList>

#include <cstdint>

namespace cardlines {

// At most this many lines a call: a library that never runs out of them
// does not hold up the pass; the rest come at the next.
constexpr int kMostAtOnce = 64;
// A longer line comes cut at this many bytes.
constexpr std::uint32_t kLongestLine = 64 * 1024;

// Takes the lines explain has pending; with nothing pending it costs one
// call, which answers at once. Return: the lines, oldest first, as the
// library words them; none when explain is null (a library that does not
// export WDGExplain).
QStringList take(QUBWDGExplainFn explain);

}  // namespace cardlines
