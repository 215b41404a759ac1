// The simulated card's scenario strings: what they script, and a message
// naming the item when they are malformed.

#include "cardsim/Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace {

using wdgsim::Op;
using wdgsim::parseScenario;

// Checks the parser that turns a semicolon-separated string into a scenario or an error message.
// Good strings are compared field by field, bad ones by their exact message, and numbers are tried
// through several keys. The last test walks the parser's own key table against a table of cases
// kept here, in both directions, so the two must change together. An empty error means success,
// and after a failure the scenario is expected to hold its defaults.
TEST(Scenario, WellFormedItems)
{
    const auto r = parseScenario(
        "timeout=7000;status=0x1F3;id=720;temp=5@0-3;pet=7@2.5-;stall=pet:9000@5;crash=temp@30;delay=temp:2");
    ASSERT_EQ(r.error, "");
    const auto& s = r.scenario;
    EXPECT_FALSE(s.absent);
    EXPECT_EQ(s.timeoutMs, 7000.0);
    EXPECT_EQ(s.status, 0x1F3u);
    EXPECT_EQ(s.deviceId, 720u);
    ASSERT_EQ(s.codes.size(), 2u);
    EXPECT_EQ(s.codes[0].op, Op::Temp);
    EXPECT_EQ(s.codes[0].code, 5u);
    EXPECT_EQ(s.codes[0].from, 0.0);
    EXPECT_EQ(s.codes[0].to, 3.0);
    EXPECT_EQ(s.codes[1].op, Op::Pet);
    EXPECT_EQ(s.codes[1].from, 2.5);
    // A window with nothing after the dash has no end, which shows up as a huge upper bound.
    EXPECT_GT(s.codes[1].to, 1e100);
    ASSERT_EQ(s.stalls.size(), 1u);
    EXPECT_EQ(s.stalls[0].op, Op::Pet);
    EXPECT_EQ(s.stalls[0].stallMs, 9000.0);
    EXPECT_EQ(s.stalls[0].at, 5.0);
    ASSERT_EQ(s.crashes.size(), 1u);
    EXPECT_EQ(s.crashes[0].at, 30.0);
    EXPECT_EQ(s.tempDelayMs, 2.0);
    EXPECT_TRUE(parseScenario("absent").scenario.absent);
    // An empty string has no items and is accepted, whereas a stray semicolon makes an empty item
    // and is an error.
    EXPECT_TRUE(parseScenario("").error.empty());
    EXPECT_EQ(parseScenario("temp=4294967295").scenario.codes.at(0).code, 0xFFFFFFFFu);
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(*parseScenario("timeout=nan").scenario.timeoutMs));
    const auto cycle = parseScenario("temp=cycle:0/5/7/4294967295@1-").scenario.codes.at(0);
    EXPECT_EQ(cycle.kind, wdgsim::CodeWindow::Kind::Cycle);
    EXPECT_EQ(cycle.cycle, (std::vector<std::uint32_t>{0, 5, 7, 0xFFFFFFFF}));
    EXPECT_EQ(cycle.from, 1.0);
    EXPECT_EQ(parseScenario("pet=new").scenario.codes.at(0).kind, wdgsim::CodeWindow::Kind::New);
    EXPECT_EQ(parseScenario("start=5").scenario.startCode, 5u);
}

TEST(Scenario, MalformedItemsAreNamed)
{
    // A known key without '=' is reported as an unknown item, not as a missing value. Long items
    // are quoted up to 40 bytes: "timeout=" takes 8, so 32 of the 5000 nines remain before the
    // dots. In the last case 8 + 30 + 2 bytes fill the 40 exactly, so the two-byte character stays
    // whole and only the final 1 is cut.
    const std::pair<std::string, std::string> cases[] = {
        {";absent", "bad scenario item '': empty item"},
        {"absent;;timeout=1", "bad scenario item '': empty item"},
        {"absent;", "bad scenario item '': empty item"},
        {"colour=red", "bad scenario item 'colour=red': unknown key"},
        {"present", "bad scenario item 'present': unknown item"},
        {"timeout", "bad scenario item 'timeout': unknown item"},
        {"timeout=1e999", "bad scenario item 'timeout=1e999': timeout must be a number of milliseconds"},
        {"temp=5@3-1", "bad scenario item 'temp=5@3-1': window must be FROM-TO in seconds, FROM before TO"},
        {"pet=5@x", "bad scenario item 'pet=5@x': window must be FROM-TO in seconds"},
        {"stall=pet:0", "bad scenario item 'stall=pet:0': stall must be more than 0 and at most 3600000 ms"},
        {"stall=temp:5@-1", "bad scenario item 'stall=temp:5@-1': time must be seconds, 0 or more"},
        {"delay=pet", "bad scenario item 'delay=pet': must be pet:MS or temp:MS"},
        {"timeout=" + std::string(5000, '9'),
         "bad scenario item 'timeout=99999999999999999999999999999999...': timeout must be a number of milliseconds"},
        // Cut before a character that does not fit whole: the 40th byte
        // would be the first of the two of U+00E9.
        {"timeout=" + std::string(31, '1') + "\xC3\xA9",
         "bad scenario item 'timeout=" + std::string(31, '1') + "...': timeout must be a number of milliseconds"},
        {"timeout=" + std::string(30, '1') + "\xC3\xA9" + "1",
         "bad scenario item 'timeout=" + std::string(30, '1')
             + "\xC3\xA9...': timeout must be a number of milliseconds"},
    };
    for (const auto& [text, message] : cases) {
        const auto r = parseScenario(text);
        EXPECT_EQ(r.error, message) << text.substr(0, 60);
        // This matters for the items that begin with a good "absent": it was read before the empty
        // item failed, yet must leave no trace.
        EXPECT_FALSE(r.scenario.absent) << "a failed parse leaves the defaults; the card marks itself absent";
    }
}

// N is decimal, or hexadecimal after 0x, and nothing else: no octal after a
// leading 0, no white space of any kind before it, no sign. Every key that
// takes an N reads it the same way.
TEST(Scenario, NumbersAreDecimalOrHexadecimalAfter0x)
{
    // No value means the text must be refused. Many of these are forms that strtoul would take:
    // leading white space, a sign, or a second 0x after the first. "010" is 10 and not the octal
    // 8, and 4294967296 is one more than 32 bits can hold.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"010", 10},
        {"0009", 9},
        {"0", 0},
        {"0x10", 16},
        {"0X1f", 31},
        {"4294967295", 0xFFFFFFFFu},
        {"0xffffffff", 0xFFFFFFFFu},
        {"\t5", std::nullopt},
        {" 5", std::nullopt},
        {"\n5", std::nullopt},
        {"\v5", std::nullopt},
        {"\f5", std::nullopt},
        {"\r5", std::nullopt},
        {"5 ", std::nullopt},
        {"+5", std::nullopt},
        {"-0", std::nullopt},
        {"0x", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x 1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"0b1", std::nullopt},
        {"1e3", std::nullopt},
        {"4294967296", std::nullopt},
        {"0x100000000", std::nullopt},
    };
    for (const auto& [number, value] : cases) {
        // PrintToString escapes tabs and line breaks, so the failing text can be read in the
        // trace.
        SCOPED_TRACE(testing::PrintToString(number));
        const auto status = parseScenario("status=" + number);
        const auto id = parseScenario("id=" + number);
        // The number goes second in the cycle, so it is also tried after a separator, not just
        // straight after '='.
        const auto pet = parseScenario("pet=cycle:1/" + number);
        if (value) {
            EXPECT_EQ(status.error, "");
            EXPECT_EQ(status.scenario.status, *value);
            EXPECT_EQ(id.scenario.deviceId, *value);
            EXPECT_EQ(pet.scenario.codes.at(0).cycle, (std::vector<std::uint32_t>{1, *value}));
        } else {
            EXPECT_EQ(status.error,
                      "bad scenario item 'status=" + number + "': status must be a number from 0 to 0xFFFFFFFF");
            // Only the status message is compared in full here; the wording for the other keys is
            // checked by the key cases below.
            EXPECT_NE(id.error, "");
            EXPECT_NE(pet.error, "");
        }
    }
}

// Every key of the grammar, one good item and one bad: a key added to the
// table without a case here fails, as does a case for a key that went.
struct KeyCase {
    std::string_view key;
    std::string good;
    std::string bad;
    std::string why;  // what the message says of the bad one
};

// Each good value must change the scenario, so "id=0" also proves that an id of 0 differs from no
// id at all. Several values sit on a limit: a delay of 60000 is still allowed, a crash at second 0
// is valid, and start, restart and stop refuse 0. "0x1p3" is a hexadecimal floating-point number,
// 8 ms, which the timeout takes although the whole-number keys would not.
const KeyCase kKeyCases[] = {
    {"absent", "absent", "absent=1", "unknown key"},
    {"timeout", "timeout=0x1p3", "timeout=soon", "timeout must be a number of milliseconds"},
    {"status", "status=0x80", "status=4294967296", "status must be a number from 0 to 0xFFFFFFFF"},
    {"id", "id=0", "id=-1", "id must be a number from 0 to 0xFFFFFFFF"},
    {"start", "start=4294967295", "start=0", "start must be a code from 1 to 4294967295"},
    {"restart", "restart=9", "restart=0", "restart must be a code from 1 to 4294967295"},
    {"pet", "pet=3@1-2", "pet=x", "code must be a number from 0 to 4294967295, cycle:C1/C2/... or new"},
    {"temp", "temp=cycle:1/2@0-", "temp=cycle:1//2",
     "cycle must be up to 64 codes from 0 to 4294967295 separated by '/'"},
    {"stall", "stall=temp:0.5", "stall=read:10", "must be pet:MS or temp:MS, optionally @SECONDS"},
    {"crash", "crash=pet@0", "crash=temp@-1", "time must be seconds, 0 or more"},
    {"throw", "throw=temp@2", "throw=stop", "must be pet or temp, optionally @SECONDS"},
    {"stop", "stop=9", "stop=0", "stop must be a code from 1 to 4294967295"},
    {"delay", "delay=pet:60000", "delay=temp:1e9", "delay must be from 0 to 60000 ms"},
};

TEST(Scenario, EveryKeyOfTheTableTakesAGoodValueAndNamesABadOne)
{
    std::set<std::string_view> walked;
    for (const wdgsim::ScenarioKey& key : wdgsim::scenarioKeys()) {
        SCOPED_TRACE(std::string(key.name));
        // insert reports false for a name already present, which is how a duplicate row is caught.
        EXPECT_TRUE(walked.insert(key.name).second) << "one row a key";
        // The usage is the item's form: the name alone, or the name, '=' and the value.
        ASSERT_EQ(key.usage.substr(0, key.name.size()), key.name) << key.usage;
        // The length is tested first so that a usage made of the name alone is not read past its
        // end.
        EXPECT_EQ(key.takesValue(), key.usage.size() > key.name.size() && key.usage[key.name.size()] == '=')
            << key.usage;
        const auto c = std::find_if(std::begin(kKeyCases), std::end(kKeyCases),
                                    [&](const KeyCase& k) { return k.key == key.name; });
        // Must stop the test here, because c is dereferenced below and would point past the table.
        ASSERT_NE(c, std::end(kKeyCases)) << "no case for the key " << key.usage;

        const auto good = parseScenario(c->good);
        EXPECT_EQ(good.error, "") << c->good;
        EXPECT_NE(good.scenario, wdgsim::Scenario{}) << c->good << " is read but scripts nothing";
        // The key's own parser, and only it, reads the value the same way.
        wdgsim::Scenario direct;
        // "absent" has no '=', so its parser gets an empty string; "stop=9" hands over just "9".
        const auto eq = c->good.find('=');
        EXPECT_EQ(key.parse(eq == std::string::npos ? std::string{} : c->good.substr(eq + 1), direct), "");
        // Equality shows that parseScenario adds nothing of its own to what the key's parser
        // writes.
        EXPECT_EQ(direct, good.scenario) << c->good;

        const auto bad = parseScenario(c->bad);
        EXPECT_EQ(bad.error, "bad scenario item '" + c->bad + "': " + c->why);
        EXPECT_EQ(bad.scenario, wdgsim::Scenario{}) << "a failed parse leaves the defaults";
    }
    // The reverse check: the loop above cannot notice a case whose key has left the table, since
    // it never looks that case up.
    for (const KeyCase& c : kKeyCases)
        EXPECT_TRUE(walked.count(c.key)) << "a case for " << c.key << ", a key the table has not";
}

}  // namespace
