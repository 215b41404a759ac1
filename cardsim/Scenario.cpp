#include "cardsim/Scenario.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace wdgsim {

namespace {

constexpr std::size_t kMaxShownItem = 40;

// A bad item as its error message shows it: at most kMaxShownItem bytes and
// "...". The cut is on a character's boundary: a UTF-8 continuation byte
// (10xxxxxx) is never the first one left out.
std::string shownItem(const std::string& item)
{
    if (item.size() <= kMaxShownItem)
        return item;
    std::size_t cut = kMaxShownItem;
    while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80)
        --cut;
    return item.substr(0, cut) + "...";
}

// The scenario is a file format: its numbers read the same in every locale,
// whatever the program's (the toolkit sets it from the environment), so not
// strtod. The forms strtod took stay: a leading '+', hexadecimal with 0x.
bool parseDouble(const std::string& s, double& out)
{
    if (s.empty() || s.size() > 32)
        return false;
    const char* first = s.data();
    const char* const last = s.data() + s.size();
    const bool negative = *first == '-';
    if (*first == '+' || *first == '-')
        ++first;
    auto format = std::chars_format::general;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        first += 2;
        format = std::chars_format::hex;
    }
    // from_chars takes a '-' of its own, never a second sign.
    if (first == last || *first == '+' || *first == '-')
        return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, format);
    if (ec != std::errc{} || end != last)
        return false;
    out = negative ? -v : v;
    return true;
}

bool parseSeconds(const std::string& s, double& out)
{
    return parseDouble(s, out) && std::isfinite(out) && out >= 0;
}

// Decimal, or hexadecimal after 0x: not strtoul's octal after a 0, nor its
// leading white space. from_chars reads no sign into an unsigned number.
bool parseU32(const std::string& s, std::uint32_t& out)
{
    const char* first = s.data();
    const char* const last = s.data() + s.size();
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        first += 2;
        base = 16;
    }
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, base);
    if (first == last || ec != std::errc{} || end != last)
        return false;
    out = v;
    return true;
}

bool parseOp(const std::string& s, Op& out)
{
    if (s == "pet")
        out = Op::Pet;
    else if (s == "temp")
        out = Op::Temp;
    else
        return false;
    return true;
}

// A code window's value, "CODE", "cycle:C1/C2/..." or "new", each optionally
// "@FROM-TO" or "@FROM-", added to sc.codes. Return: empty, or why the value
// is malformed.
std::string parseCodeWindow(Op op, const std::string& value, Scenario& sc)
{
    CodeWindow w;
    w.op = op;
    const auto at = value.find('@');
    const std::string codes = value.substr(0, at);
    if (codes == "new") {
        w.kind = CodeWindow::Kind::New;
    } else if (codes.rfind("cycle:", 0) == 0) {
        w.kind = CodeWindow::Kind::Cycle;
        std::size_t begin = 6;
        while (true) {
            const auto slash = codes.find('/', begin);
            std::uint32_t c = 0;
            if (!parseU32(codes.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin), c)
                || w.cycle.size() >= 64)
                return "cycle must be up to 64 codes from 0 to 4294967295 separated by '/'";
            w.cycle.push_back(c);
            if (slash == std::string::npos)
                break;
            begin = slash + 1;
        }
    } else if (!parseU32(codes, w.code)) {
        return "code must be a number from 0 to 4294967295, cycle:C1/C2/... or new";
    }
    if (at != std::string::npos) {
        const std::string range = value.substr(at + 1);
        const auto dash = range.find('-');
        if (dash == std::string::npos || !parseSeconds(range.substr(0, dash), w.from))
            return "window must be FROM-TO in seconds";
        const std::string to = range.substr(dash + 1);
        if (!to.empty() && (!parseSeconds(to, w.to) || w.to <= w.from))
            return "window must be FROM-TO in seconds, FROM before TO";
    }
    sc.codes.push_back(w);
    return {};
}

// A stall's value, "OP:MS" or "OP:MS@AT", added to sc.stalls. Return: empty,
// or why the value is malformed.
std::string parseStall(const std::string& value, Scenario& sc)
{
    Event e;
    const auto colon = value.find(':');
    if (colon == std::string::npos || !parseOp(value.substr(0, colon), e.op))
        return "must be pet:MS or temp:MS, optionally @SECONDS";
    const std::string rest = value.substr(colon + 1);
    const auto at = rest.find('@');
    if (!parseDouble(rest.substr(0, at), e.stallMs) || !(e.stallMs > 0 && e.stallMs <= 3'600'000))
        return "stall must be more than 0 and at most 3600000 ms";
    if (at != std::string::npos && !parseSeconds(rest.substr(at + 1), e.at))
        return "time must be seconds, 0 or more";
    sc.stalls.push_back(e);
    return {};
}

// An event of the call OP, "OP" or "OP@AT", added to events. Return: empty,
// or why the value is malformed.
std::string parseOpEvent(const std::string& value, std::vector<Event>& events)
{
    Event e;
    const auto at = value.find('@');
    if (!parseOp(value.substr(0, at), e.op))
        return "must be pet or temp, optionally @SECONDS";
    if (at != std::string::npos && !parseSeconds(value.substr(at + 1), e.at))
        return "time must be seconds, 0 or more";
    events.push_back(e);
    return {};
}

std::string parseCrash(const std::string& value, Scenario& sc)
{
    return parseOpEvent(value, sc.crashes);
}

std::string parseThrow(const std::string& value, Scenario& sc)
{
    return parseOpEvent(value, sc.throws);
}

// A delay's value, "OP:MS": every call of OP takes MS milliseconds.
std::string parseDelay(const std::string& value, Scenario& sc)
{
    Op op;
    double ms = 0;
    const auto colon = value.find(':');
    if (colon == std::string::npos || !parseOp(value.substr(0, colon), op))
        return "must be pet:MS or temp:MS";
    if (!parseDouble(value.substr(colon + 1), ms) || !(ms >= 0 && ms <= 60'000))
        return "delay must be from 0 to 60000 ms";
    (op == Op::Pet ? sc.petDelayMs : sc.tempDelayMs) = ms;
    return {};
}

std::string parseTimeout(const std::string& value, Scenario& sc)
{
    double ms = 0;
    // Any number, even one no program could keep: tests use those.
    if (!parseDouble(value, ms))
        return "timeout must be a number of milliseconds";
    sc.timeoutMs = ms;
    return {};
}

// The items, one row a key; parseItem and the grammar in docs/simulated-card.md read them.
constexpr ScenarioKey kKeys[] = {
    {"absent", "absent",
     [](const std::string&, Scenario& sc) {
         sc.absent = true;
         return std::string{};
     }},
    {"timeout", "timeout=MS", parseTimeout},
    {"status", "status=N",
     [](const std::string& v, Scenario& sc) {
         return std::string(parseU32(v, sc.status) ? "" : "status must be a number from 0 to 0xFFFFFFFF");
     }},
    {"id", "id=N",
     [](const std::string& v, Scenario& sc) {
         return std::string(parseU32(v, sc.deviceId) ? "" : "id must be a number from 0 to 0xFFFFFFFF");
     }},
    {"start", "start=N",
     [](const std::string& v, Scenario& sc) {
         return std::string(
             parseU32(v, sc.startCode) && sc.startCode != 0 ? "" : "start must be a code from 1 to 4294967295");
     }},
    {"stop", "stop=N",
     [](const std::string& v, Scenario& sc) {
         return std::string(parseU32(v, sc.stopCode) && sc.stopCode != 0 ? ""
                                                                         : "stop must be a code from 1 to 4294967295");
     }},
    {"restart", "restart=N",
     [](const std::string& v, Scenario& sc) {
         return std::string(
             parseU32(v, sc.restartCode) && sc.restartCode != 0 ? "" : "restart must be a code from 1 to 4294967295");
     }},
    {"pet", "pet=CODE[@FROM-[TO]]", [](const std::string& v, Scenario& sc) { return parseCodeWindow(Op::Pet, v, sc); }},
    {"temp", "temp=CODE[@FROM-[TO]]",
     [](const std::string& v, Scenario& sc) { return parseCodeWindow(Op::Temp, v, sc); }},
    {"stall", "stall=OP:MS[@AT]", parseStall},
    {"crash", "crash=OP[@AT]", parseCrash},
    {"throw", "throw=OP[@AT]", parseThrow},
    {"delay", "delay=OP:MS", parseDelay},
};

std::string parseItem(const std::string& item, Scenario& sc)
{
    if (item.empty())
        return "empty item";
    const auto eq = item.find('=');
    const bool valued = eq != std::string::npos;
    const std::string key = item.substr(0, eq);
    for (const ScenarioKey& k : kKeys) {
        if (k.name == key && k.takesValue() == valued)
            return k.parse(valued ? item.substr(eq + 1) : std::string{}, sc);
    }
    return valued ? "unknown key" : "unknown item";
}

}  // namespace

ParseResult parseScenario(const std::string& text)
{
    ParseResult r;
    if (text.empty())
        return r;
    std::size_t begin = 0;
    while (true) {
        const auto end = text.find(';', begin);
        const std::string item = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (const std::string why = parseItem(item, r.scenario); !why.empty()) {
            r.error = "bad scenario item '" + shownItem(item) + "': " + why;
            r.scenario = Scenario{};
            return r;
        }
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return r;
}

std::span<const ScenarioKey> scenarioKeys()
{
    return kKeys;
}

}  // namespace wdgsim
