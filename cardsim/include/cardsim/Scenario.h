// What the simulated card is asked to do, read from one string of items
// separated by ';' (the grammar is in docs/simulated-card.md).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wdgsim {

enum class Op { Pet, Temp };

// The shortest timeout the card's timer can time: its loop looks at the
// deadline once a millisecond (TimerLoop.cpp), so a shorter one would pass
// for expired at nearly every look, however often it is petted. A shorter
// one asked for is refused; one a scenario puts in force is not timed, as
// one that is not a number is not.
inline constexpr double kShortestTimedMs = 1;

// Result codes over a window of seconds since the card was opened: one
// fixed code, codes taken in turn call by call, or a new code at every call.
// What is asked only: the card keeps its own place in a cycle.
struct CodeWindow {
    enum class Kind { Fixed, Cycle, New };
    Op op = Op::Pet;
    Kind kind = Kind::Fixed;
    std::uint32_t code = 0;            // Fixed: the code
    std::vector<std::uint32_t> cycle;  // Cycle: the codes in turn
    double from = 0;                   // the window's start, in seconds since the open
    double to = 1e300;                 // the window's end, exclusive

    bool operator==(const CodeWindow&) const = default;
};

// The first call of an operation at or after `at` seconds.
struct Event {
    Op op = Op::Pet;
    double at = 0;
    double stallMs = 0;  // how long a stall lasts; stalls only

    bool operator==(const Event&) const = default;
};

struct Scenario {
    bool absent = false;
    std::optional<double> timeoutMs;  // the timeout the card puts in force
    std::uint32_t status = 0x00;
    std::uint32_t deviceId = 0x02D0;
    std::vector<CodeWindow> codes;
    std::vector<Event> stalls;
    std::vector<Event> crashes;
    std::vector<Event> throws;
    double petDelayMs = 0;
    double tempDelayMs = 0;
    std::uint32_t startCode = 0;    // non-zero: WDGStart fails with it and the timer stays off
    std::uint32_t stopCode = 0;     // non-zero: WDGStop fails with it and the card runs on
    std::uint32_t restartCode = 0;  // the same for every WDGStart after the first that succeeded

    bool operator==(const Scenario&) const = default;
};

struct ParseResult {
    Scenario scenario;
    std::string error;  // empty when the string was well formed
};

// Return: the scenario text asks for (the default one for an empty text);
// a default scenario, with `error` naming the item, when one is malformed.
ParseResult parseScenario(const std::string& text);

// One key of the grammar. Its row is all there is of it: the parser reads it,
// the grammar in docs/simulated-card.md gives its usage, and its messages come from its parser.
struct ScenarioKey {
    std::string_view name;
    // The item's form: the name alone, or "name=" and the value's form.
    std::string_view usage;
    // Reads the value into the scenario: empty, or why the value is malformed.
    std::string (*parse)(const std::string& value, Scenario& sc);

    bool takesValue() const { return usage.size() > name.size(); }
};

// The keys, in the order docs/simulated-card.md gives them.
std::span<const ScenarioKey> scenarioKeys();

}  // namespace wdgsim
