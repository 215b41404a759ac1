// The card library's entry points. The program binds to the eight by name
// when it loads: libQUBWDG.so on Linux, QUBWDG.dll (through an import library
// made from QUBWDG.def) on Windows. A ninth, WDGExplain, is optional and
// looked up at run time.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  if defined(QUBWDG_BUILDING)
#    define QUBWDG_API extern "C" __declspec(dllexport)
#  else
#    define QUBWDG_API extern "C" __declspec(dllimport)
#  endif
// __stdcall is a no-op on x86-64, and the DLL's convention on 32-bit.
#  define QUBWDG_CALL __stdcall
#else
#  if defined(QUBWDG_BUILDING)
#    define QUBWDG_API extern "C" __attribute__((visibility("default")))
#  else
#    define QUBWDG_API extern "C"
#  endif
#  define QUBWDG_CALL
#endif

// Every call takes the card number first. Return (each of the eight): 0 on
// success; any other value is the library's own failure code.

// Reads the requested timeout in milliseconds and leaves the timeout in force.
QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetTimeout(std::uint32_t card, double* timeoutMs);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadStatus(std::uint32_t card, std::uint32_t* status);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetResetDuration(std::uint32_t card, double* durationMs);
QUBWDG_API std::uint32_t QUBWDG_CALL QueryCardID(std::uint32_t card, std::uint32_t* deviceId);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStart(std::uint32_t card);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGPet(std::uint32_t card);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadTemp(std::uint32_t card, double* temperature);
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStop(std::uint32_t card);

// Optional: a card library may export WDGExplain; the program looks it up by
// name (kExplainEntryPoint) in the library it is bound to and never links to
// it, so that a library without it binds and runs as before. Unlike the eight
// it takes no card number: what the library has to say is not one card's.
//
// WDGExplain(buffer, size) takes the oldest line the library has pending for
// the user (why a call was refused and what to do about it, what a value
// means): never empty, no line break, UTF-8 (a path's bytes as they are).
// With size 0 (buffer may then be null) nothing is taken: it returns the
// line's length in bytes, without a terminating NUL, so that a caller can
// size its buffer. Otherwise it copies as much of the line as fits (at most
// size - 1 bytes, cut before a UTF-8 character that does not fit whole) with
// a NUL after it, and forgets the line. Context: any thread. Return: the
// line's whole length in bytes, more than size - 1 when it was cut; 0 when
// nothing is pending, at once and without touching buffer.
using QUBWDGExplainFn = std::uint32_t(QUBWDG_CALL*)(char* buffer, std::uint32_t size);
inline constexpr char kExplainEntryPoint[] = "WDGExplain";
#if defined(QUBWDG_BUILDING)
// Declared for the libraries that define it only: a program that called it
// directly would not bind to a library without it.
QUBWDG_API std::uint32_t QUBWDG_CALL WDGExplain(char* buffer, std::uint32_t size);
#endif
