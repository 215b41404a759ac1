// What the simulated card is asked to do, read from one string of items
// separated by ';' (see the README for the grammar).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wdgsim {

enum class Op { Pet, Temp };

// Result codes over a window of seconds since the card was opened: one
// fixed code, codes taken in turn call by call, or a new code at every call.
// What is asked only: the card keeps its own place in a cycle.
struct CodeWindow {
    enum class Kind { Fixed, Cycle, New };
    Op op = Op::Pet;
    Kind kind = Kind::Fixed;
    std::uint32_t code = 0;            // Fixed: the code
    std::vector<std::uint32_t> cycle;  // Cycle: the codes in turn
    double from = 0;
    double to = 1e300;  // exclusive
};

// The first call of an operation at or after `at` seconds.
struct Event {
    Op op = Op::Pet;
    double at = 0;
    double stallMs = 0;  // for stalls
};

struct Scenario {
    bool absent = false;
    std::optional<double> timeoutMs;  // the timeout the card puts in force
    std::uint32_t status = 0x00;
    std::uint32_t deviceId = 0x02D0;
    std::vector<CodeWindow> codes;
    std::vector<Event> stalls;
    std::vector<Event> crashes;
    double petDelayMs = 0;
    double tempDelayMs = 0;
    std::uint32_t startCode = 0;  // non-zero: WDGStart fails with it and the timer stays off
};

struct ParseResult {
    Scenario scenario;
    std::string error;  // empty when the string was well formed
};

ParseResult parseScenario(const std::string& text);

}  // namespace wdgsim
