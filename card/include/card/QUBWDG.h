// The card library's entry points. The program binds to them by name when it
// loads: libQUBWDG.so on Linux, QUBWDG.dll (through an import library made
// from QUBWDG.def) on Windows.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  if defined(QUBWDG_BUILDING)
#    define QUBWDG_API extern "C" __declspec(dllexport)
#  else
#    define QUBWDG_API extern "C" __declspec(dllimport)
#  endif
#  define QUBWDG_CALL __stdcall  // no-op on x86-64, the DLL's convention on 32-bit
#else
#  if defined(QUBWDG_BUILDING)
#    define QUBWDG_API extern "C" __attribute__((visibility("default")))
#  else
#    define QUBWDG_API extern "C"
#  endif
#  define QUBWDG_CALL
#endif

// Every call takes the card number first and returns 0 on success; any
// other value is the library's own failure code.

// Reads the requested timeout in milliseconds and leaves the timeout in force.
QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetTimeout(std::uint32_t card, double* timeoutMs);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadStatus(std::uint32_t card, std::uint32_t* status);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetResetDuration(std::uint32_t card, double* durationMs);
QUBWDG_API std::uint32_t QUBWDG_CALL QueryCardID(std::uint32_t card, std::uint32_t* deviceId);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStart(std::uint32_t card);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGPet(std::uint32_t card);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadTemp(std::uint32_t card, double* temperature);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStop(std::uint32_t card);
