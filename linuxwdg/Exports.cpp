// The eight entry points of the card library, and the optional WDGExplain, on
// the Linux watchdog device named by WDGKEEPER_WATCHDOG (by default
// /dev/watchdog0, or /dev/watchdog).
#include "linuxwdg/Watchdog.h"
#include "card/QUBWDG.h"

#include <cstdlib>

namespace {
// The process's one Watchdog, made at the first call, on the device
// WDGKEEPER_WATCHDOG names.
linuxwdg::Watchdog& watchdog()
{
    static linuxwdg::Watchdog instance(
        linuxwdg::systemDevice(), linuxwdg::devicePath(std::getenv("WDGKEEPER_WATCHDOG"), linuxwdg::systemDevice()));
    return instance;
}
}  // namespace

QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetTimeout(std::uint32_t c, double* t)
{
    return watchdog().setTimeout(c, t);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadStatus(std::uint32_t c, std::uint32_t* s)
{
    return watchdog().readStatus(c, s);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetResetDuration(std::uint32_t c, double* d)
{
    return watchdog().setResetDuration(c, d);
}
QUBWDG_API std::uint32_t QUBWDG_CALL QueryCardID(std::uint32_t c, std::uint32_t* id)
{
    return watchdog().queryCardId(c, id);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStart(std::uint32_t c)
{
    return watchdog().start(c);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGPet(std::uint32_t c)
{
    return watchdog().pet(c);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadTemp(std::uint32_t c, double* t)
{
    return watchdog().readTemp(c, t);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStop(std::uint32_t c)
{
    return watchdog().stop(c);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGExplain(char* buffer, std::uint32_t size)
{
    return watchdog().explain(buffer, size);
}
