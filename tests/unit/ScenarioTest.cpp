// The simulated card's scenario strings: what they script, and a message
// naming the item when they are malformed.

#include "cardsim/Scenario.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using wdgsim::Op;
using wdgsim::parseScenario;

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
    EXPECT_GT(s.codes[1].to, 1e100);
    ASSERT_EQ(s.stalls.size(), 1u);
    EXPECT_EQ(s.stalls[0].op, Op::Pet);
    EXPECT_EQ(s.stalls[0].stallMs, 9000.0);
    EXPECT_EQ(s.stalls[0].at, 5.0);
    ASSERT_EQ(s.crashes.size(), 1u);
    EXPECT_EQ(s.crashes[0].at, 30.0);
    EXPECT_EQ(s.tempDelayMs, 2.0);
    EXPECT_TRUE(parseScenario("absent").scenario.absent);
    EXPECT_TRUE(parseScenario("").error.empty());
    EXPECT_EQ(parseScenario("temp=4294967295").scenario.codes.at(0).code, 0xFFFFFFFFu);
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
    const std::pair<std::string, std::string> cases[] = {
        {";absent", "bad scenario item '': empty item"},
        {"absent;;timeout=1", "bad scenario item '': empty item"},
        {"absent;", "bad scenario item '': empty item"},
        {"colour=red", "bad scenario item 'colour=red': unknown key"},
        {"present", "bad scenario item 'present': unknown item"},
        {"timeout=soon", "bad scenario item 'timeout=soon': timeout must be a number of milliseconds"},
        {"timeout=1e999", "bad scenario item 'timeout=1e999': timeout must be a number of milliseconds"},
        {"status=4294967296", "bad scenario item 'status=4294967296': status must be a number from 0 to 0xFFFFFFFF"},
        {"id=-1", "bad scenario item 'id=-1': id must be a number from 0 to 0xFFFFFFFF"},
        {"temp=5@3-1", "bad scenario item 'temp=5@3-1': window must be FROM-TO in seconds, FROM before TO"},
        {"pet=x", "bad scenario item 'pet=x': code must be a number from 0 to 4294967295, cycle:C1/C2/... or new"},
        {"temp=cycle:1//2",
         "bad scenario item 'temp=cycle:1//2': cycle must be up to 64 codes from 0 to 4294967295 separated by '/'"},
        {"stall=pet:0", "bad scenario item 'stall=pet:0': stall must be more than 0 and at most 3600000 ms"},
        {"stall=read:10", "bad scenario item 'stall=read:10': must be pet:MS or temp:MS, optionally @SECONDS"},
        {"crash=temp@-1", "bad scenario item 'crash=temp@-1': time must be seconds, 0 or more"},
        {"start=0", "bad scenario item 'start=0': start must be a code from 1 to 4294967295"},
        {"delay=temp:1e9", "bad scenario item 'delay=temp:1e9': delay must be from 0 to 60000 ms"},
        {"timeout=" + std::string(5000, '9'),
         "bad scenario item 'timeout=99999999999999999999999999999999...': timeout must be a number of milliseconds"},
    };
    for (const auto& [text, message] : cases) {
        const auto r = parseScenario(text);
        EXPECT_EQ(r.error, message) << text.substr(0, 60);
        EXPECT_FALSE(r.scenario.absent) << "a failed parse leaves the defaults; the card marks itself absent";
    }
}

}  // namespace
