// The card library the program is bound to, asked at run time for what it
// may export beyond the eight entry points.
#pragma once

#include "card/QUBWDG.h"

namespace platform {

// The bound card library's WDGExplain (card/QUBWDG.h), looked up once, in the
// module that holds the program's WDGPet. Return: it, or null when that
// module exports none.
QUBWDGExplainFn cardExplainer();

// The WDGExplain exported by the module that holds address itself (not by a
// library it brought in). Return: it, or null when that module has none or
// no module holds address.
QUBWDGExplainFn explainerOf(const void* address);

}  // namespace platform
