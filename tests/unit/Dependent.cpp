// A library that links a card library and exports no WDGExplain of its own,
// for CardLinesTest: the program must not take the card's for this one's.
#include "Dependent.h"

#include "card/QUBWDG.h"

std::uint32_t wdgDependentProbe()
{
    // A call into the card keeps it among this library's dependencies.
    return WDGPet(0);
}
