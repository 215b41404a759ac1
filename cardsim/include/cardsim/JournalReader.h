// Reads back the simulated card's journal (the lines Journal.h describes)
// for the tests and the benchmark.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wdgsim::journal {

struct Entry {
    std::int64_t ns = 0;  // the program's tick count
    std::string name;     // WDGPet, WDGStop, expired, load, ...
    std::map<std::string, std::string> fields;
    std::optional<std::uint32_t> code;  // the result of a card call
    std::string text;                   // the rest of the line after the name (free text unescaped)

    double seconds() const { return static_cast<double>(ns) / 1e9; }
    // Return: the field's value, or empty when the line has none.
    std::string field(const std::string& key) const;
};

// Reads one journal line. Return: its entry; empty when it has no time and
// name.
std::optional<Entry> parseLine(const std::string& line);
// Return: every well-formed line of the file, in order; empty when it
// cannot be read.
std::vector<Entry> read(const std::string& path);

// Whether name is one of the card calls, the events that carry a result.
bool isCall(const std::string& name);
// Return: the names of the card calls alone, in order.
std::vector<std::string> callNames(const std::vector<Entry>& journal);
// Return: the entries named name alone, in order.
std::vector<Entry> only(const std::vector<Entry>& journal, const std::string& name);

}  // namespace wdgsim::journal
