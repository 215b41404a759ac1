// What the simulated card writes to its journal (WDGSIM_JOURNAL). One line an
// event, appended whole:
//
//   <ns> <event> [<field>=<value> ...] [-> <result>]
//
// <ns> is the monotonic clock in nanoseconds: CLOCK_MONOTONIC, the program's
// own tick count, on Linux; the performance counter on Windows. Card calls,
// and only they, end in "-> <result>", the code the call returned. The
// lines, field by field:
//
//   WDGSetTimeout       card requested [inforce]  -> result   (inforce on success)
//   WDGReadStatus       card status (hex)         -> result
//   WDGSetResetDuration card duration             -> result
//   QueryCardID         card id (hex)             -> result
//   WDGStart            card timed                -> result   (timed=0: a timeout in force it cannot time)
//   WDGPet              card                      -> result   (stamped when the pet arrived)
//   WDGReadTemp         card reads unlogged       -> result   (first read and changes of outcome)
//   WDGStop             card reads                -> result
//   load                pid
//   unload              running reads
//   scenario-error      <the parser's message, free text, escaped>
//   crash               <pet|temp>
//   throw               <pet|temp>
//   stall               <pet|temp> ms
//   expired             deadline lastpet owner=<running|gone>   (written by the card's timer, TimerLoop.cpp)
//
// Free text has every byte outside printable ASCII, and the backslash,
// written as \xHH: a line is always one line, and ASCII.
//
// cardsim/journal.py reads the same lines for the scripts; change both together.
#pragma once

#include <cstdint>

namespace wdgsim::journal {

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Events.
inline constexpr const char* kSetTimeout = "WDGSetTimeout";
inline constexpr const char* kReadStatus = "WDGReadStatus";
inline constexpr const char* kSetResetDuration = "WDGSetResetDuration";
inline constexpr const char* kQueryCardId = "QueryCardID";
inline constexpr const char* kStart = "WDGStart";
inline constexpr const char* kPet = "WDGPet";
inline constexpr const char* kReadTemp = "WDGReadTemp";
inline constexpr const char* kStop = "WDGStop";
inline constexpr const char* kLoad = "load";
inline constexpr const char* kUnload = "unload";
inline constexpr const char* kScenarioError = "scenario-error";
inline constexpr const char* kCrash = "crash";
inline constexpr const char* kThrow = "throw";
inline constexpr const char* kStall = "stall";
inline constexpr const char* kExpired = "expired";

// The card calls, the events that carry a result.
inline constexpr const char* kCalls[] = {kSetTimeout, kReadStatus, kSetResetDuration, kQueryCardId,
                                         kStart,      kPet,        kReadTemp,         kStop};

// Fields.
inline constexpr const char* kCard = "card";
inline constexpr const char* kRequested = "requested";
inline constexpr const char* kInForce = "inforce";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kDuration = "duration";
inline constexpr const char* kId = "id";
inline constexpr const char* kReads = "reads";
inline constexpr const char* kUnlogged = "unlogged";
inline constexpr const char* kPid = "pid";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kMs = "ms";
inline constexpr const char* kDeadline = "deadline";
inline constexpr const char* kLastPet = "lastpet";
inline constexpr const char* kOwner = "owner";
inline constexpr const char* kTimed = "timed";

// Values of the words that name an operation (crash, stall) and of owner.
inline constexpr const char* kOpPet = "pet";
inline constexpr const char* kOpTemp = "temp";
inline constexpr const char* kOwnerRunning = "running";
inline constexpr const char* kOwnerGone = "gone";

// What stands before a call's result.
inline constexpr const char* kResultMark = "->";

}  // namespace wdgsim::journal

// Result codes of the simulated card, and its status byte's bits.
namespace wdgsim {
// Set in the status byte (WDGReadStatus, the journal's status=) once the
// card has expired in this run, over what the scenario's status= gives.
constexpr std::uint32_t kStatusExpired = 0x80;

constexpr std::uint32_t kNoSuchCard = 1;    // card number not 0, card absent, or a bad scenario
constexpr std::uint32_t kCardInUse = 2;     // another program holds the card
constexpr std::uint32_t kNotOpened = 3;     // the call needs WDGSetTimeout first
constexpr std::uint32_t kBadArgument = 4;   // a null pointer or a timeout it cannot keep
constexpr std::uint32_t kTimerFailed = 5;   // WDGStart could not start the card's timer
constexpr std::uint32_t kLockUnusable = 6;  // the card's lock file cannot be opened or locked
}  // namespace wdgsim
