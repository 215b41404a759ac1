// Controls of the simulated card that only tests use; the program binds the
// eight card entry points alone.
#pragma once

#include "card/QUBWDG.h"

// Releases the card and reads WDGSIM_SCENARIO and WDGSIM_JOURNAL again, as a
// freshly loaded library would.
QUBWDG_API void QUBWDG_CALL wdgsim_reset();
// Temperature reads made since the library was loaded or reset.
QUBWDG_API std::uint64_t QUBWDG_CALL wdgsim_temp_reads();

// Result codes of the simulated card.
namespace wdgsim {
constexpr std::uint32_t kNoSuchCard = 1;    // card number not 0, card absent, or a bad scenario
constexpr std::uint32_t kCardInUse = 2;     // another program holds the card
constexpr std::uint32_t kNotOpened = 3;     // the call needs WDGSetTimeout first
constexpr std::uint32_t kBadArgument = 4;   // a null pointer or a timeout it cannot keep
}  // namespace wdgsim
