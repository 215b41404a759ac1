/*
 * Turns journal text back into entries and selects among them. read() hands each line to
 * parseLine(), drops those it rejects and keeps the rest in file order. callNames() and only()
 * then copy what they need from that list.
 */
#include "cardsim/JournalReader.h"

#include "cardsim/Journal.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace wdgsim::journal {

std::string Entry::field(const std::string& key) const
{
    // An absent key and a key with an empty value look the same to the caller.
    const auto it = fields.find(key);
    return it == fields.end() ? std::string{} : it->second;
}

namespace {

// The escapes of free text (\\xHH) read back.
std::string unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // All four characters must be present; an incomplete or non-hex escape is kept as it
        // stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x'
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            // With the loop's increment this skips the whole escape: \x5c gives one backslash,
            // which never starts another escape.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<Entry> parseLine(const std::string& line)
{
    std::istringstream words(line);
    Entry e;
    if (!(words >> e.ns >> e.name))
        return std::nullopt;
    std::getline(words, e.text);
    if (!e.text.empty() && e.text.front() == ' ')
        e.text.erase(0, 1);
    // The parser's message is free text, escaped: it has no fields to read.
    if (e.name == kScenarioError) {
        e.text = unescaped(e.text);
        return e;
    }
    std::istringstream rest(e.text);
    std::string word;
    while (rest >> word) {
        if (word == kResultMark) {
            std::uint32_t code;
            // A missing or unreadable number leaves code empty and, as the stream has then failed,
            // ends the loop.
            if (rest >> code)
                e.code = code;
        } else if (const auto eq = word.find('='); eq != std::string::npos) {
            // Splits at the first '=': a=b=c gives field a the value b=c. A repeated key keeps its
            // last value.
            e.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return e;
}

std::vector<Entry> read(const std::string& path)
{
    std::vector<Entry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (auto e = parseLine(line))
            out.push_back(std::move(*e));
    return out;
}

bool isCall(const std::string& name)
{
    // The std::string operand makes this compare characters, not pointers.
    return std::find(std::begin(kCalls), std::end(kCalls), name) != std::end(kCalls);
}

std::vector<std::string> callNames(const std::vector<Entry>& journal)
{
    std::vector<std::string> out;
    for (const auto& e : journal)
        if (isCall(e.name))
            out.push_back(e.name);
    return out;
}

std::vector<Entry> only(const std::vector<Entry>& journal, const std::string& name)
{
    std::vector<Entry> out;
    std::copy_if(journal.begin(), journal.end(), std::back_inserter(out),
                 [&](const Entry& e) { return e.name == name; });
    return out;
}

}  // namespace wdgsim::journal
