// The command line: an argument that is neither --help, -h, --version nor one
// of Qt's options is refused before the card is touched and before a window
// is shown, with or without a display; Qt's own options keep working, and
// the offscreen platform adds no line of Qt's to standard error.

#include "Harness.h"
#include "xwindows/XWindows.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

using namespace e2e;

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string refused;  // the argument the line names; empty when the program runs
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

const ArgumentCase kArgumentCases[] = {
    {"UnknownLongOption", {"--device", "/dev/watchdog1"}, "--device"},
    {"UnknownShortOption", {"-d"}, "-d"},
    {"StrayWord", {"watchdog1"}, "watchdog1"},
    {"OptionWithItsValue", {"--device=/dev/watchdog1"}, "--device=/dev/watchdog1"},
    {"StrayWordAfterAQtOption", {"-platform", "offscreen", "watchdog1"}, "watchdog1"},
    // Known to Qt's X11 platform only: left over once Qt has taken its own.
    {"OptionOfAnotherPlatform", {"-platform", "offscreen", "-visual", "33"}, "-visual"},
    {"QtPlatformOption", {"-platform", "offscreen"}, ""},
};

class ArgumentTest : public ::testing::TestWithParam<std::tuple<ArgumentCase, bool>> {
protected:
    void SetUp() override
    {
        runtime_ = dir_.file("runtime");
        ::mkdir(runtime_.c_str(), 0700);
    }

    TempDir dir_;
    std::string runtime_;
};

TEST_P(ArgumentTest, OnlyQtsOwnOptionsAreTaken)
{
    const auto& [c, withDisplay] = GetParam();
    std::unique_ptr<XServer> x;
    std::unique_ptr<xwin::MapWatch> maps;
    if (withDisplay) {
        x = std::make_unique<XServer>();
        ASSERT_TRUE(x->running()) << "Xvfb did not start";
        maps = std::make_unique<xwin::MapWatch>(x->display());
        ASSERT_TRUE(maps->watching());
    }
    const std::string journal = dir_.file("journal");
    ProgramOptions o{"", journal, dir_.file("card.lock"), runtime_, withDisplay ? x->display() : ""};
    o.arguments = c.arguments;
    Program p(o);

    if (c.refused.empty()) {
        ASSERT_TRUE(waitForEntry(journal, "WDGStart", 20000)) << p.stderrText();
        p.signal(SIGTERM);
        EXPECT_EQ(p.waitExit(20000), 0) << p.stderrText();
        EXPECT_EQ(callNames(readJournal(journal)).back(), "WDGStop");
        // Run without a display (-platform offscreen), it says nothing but
        // its own lines: none of Qt's complaints about the missing window manager.
        for (const std::string& line : lines(p.programText()))
            EXPECT_EQ(line.rfind("wdgkeeper: ", 0), 0u) << line;
    } else {
        const auto status = p.waitExit(20000);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 2) << p.stderrText();
        EXPECT_EQ(lines(p.stderrText()),
                  std::vector<std::string>{"wdgkeeper: unknown argument '" + c.refused + "'; see 'wdgkeeper --help'"});
        EXPECT_TRUE(readJournal(journal).empty()) << "the card library was called";
    }
    if (maps) {
        EXPECT_EQ(maps->mapped(), 0) << "a window was mapped";
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentTest,
                         ::testing::Combine(::testing::ValuesIn(kArgumentCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "OnX11" : "WithoutDisplay");
                         });

// The help, asked without a display, tells what a run costs and what a
// card that cannot be had leaves behind.
TEST(HelpTest, SaysTheBusyCoreAndTheWindowLeftByDeviceNotFound)
{
    TempDir dir;
    const std::string runtime = dir.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    for (const char* question : {"--help", "-h"}) {
        SCOPED_TRACE(question);
        const std::string journal = dir.file(std::string("journal") + question);
        const std::string out = journal + ".stdout";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ProgramOptions o{"", journal, dir.file("card.lock"), runtime, ""};
        o.arguments = {question};
        o.standardOutput = fd;
        Program p(o);
        const auto status = p.waitExit(20000);
        ::close(fd);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 0) << p.stderrText();
        EXPECT_EQ(p.stderrText(), "");
        EXPECT_TRUE(readJournal(journal).empty()) << "the card library was called";
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        // One paragraph, as a reader takes it, whatever the line breaks.
        std::string help;
        for (const std::string& line : lines(text.str()))
            help += line + ' ';
        for (const char* says : {"it keeps one processor core busy for as long as it runs on a card",
                                 "\"Device not found.\" (no usable card) leaves the window open; a close exits 0."})
            EXPECT_NE(help.find(says), std::string::npos) << "does not say: " << says << "\n" << text.str();
    }
}

}  // namespace
