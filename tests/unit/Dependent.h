// A library that links the simulated card and exports one function of its own.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  if defined(WDG_DEPENDENT_BUILDING)
#    define WDG_DEPENDENT_API extern "C" __declspec(dllexport)
#  else
#    define WDG_DEPENDENT_API extern "C" __declspec(dllimport)
#  endif
#else
#  define WDG_DEPENDENT_API extern "C" __attribute__((visibility("default")))
#endif

// Never called: its address tells the library apart.
WDG_DEPENDENT_API std::uint32_t wdgDependentProbe();
