// Controls of the simulated card that only tests use; the program binds the
// eight card entry points alone.
#pragma once

#include "card/QUBWDG.h"
// Journal.h holds the result codes the tests compare with.
#include "cardsim/Journal.h"

// Releases the card and reads WDGSIM_SCENARIO and WDGSIM_JOURNAL again, as a
// freshly loaded library would.
QUBWDG_API void QUBWDG_CALL wdgsim_reset();
// Return: the temperature reads made since the library was loaded or reset.
QUBWDG_API std::uint64_t QUBWDG_CALL wdgsim_temp_reads();
