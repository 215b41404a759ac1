// WDGExplain end to end in the process: a card library's pending lines
// (card/Explanations.h), taken as the program takes them for the memo
// (supervisor/CardLines.h), and the program's look-up of the entry point in
// the library it is bound to (platform/CardLibrary.h).

#include "Dependent.h"
#include "Support.h"

#include "card/Explanations.h"
#include "platform/CardLibrary.h"
#include "supervisor/CardLines.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A card library's lines, behind a WDGExplain of its own.
cardlib::Explanations library;
std::uint32_t QUBWDG_CALL libraryExplain(char* buffer, std::uint32_t size)
{
    return library.take(buffer, size);
}

class CardLinesTest : public ::testing::Test {
protected:
    void SetUp() override { library.clear(); }
    void TearDown() override { library.clear(); }
};

// What the library adds, and what the memo then gets.
TEST_F(CardLinesTest, TheMemoGetsEachLineAsTheLibraryWordsIt)
{
    const std::string longest(cardlines::kLongestLine, 'x');
    // Its last character, two bytes, would end one byte past the longest line.
    const std::string overlong = std::string(cardlines::kLongestLine - 1, 'x') + "\xC3\xA9";
    std::vector<std::string> oneTooMany;
    QStringList theNewest;
    for (std::size_t i = 0; i <= cardlib::Explanations::kMaxPending; ++i) {
        oneTooMany.push_back("line " + std::to_string(i));
        if (i > 0)
            theNewest << QString::fromStdString(oneTooMany.back());
    }
    struct Case {
        const char* name;
        std::vector<std::string> added;
        QStringList memo;
    };
    const Case cases[] = {
        {"nothing to say", {}, {}},
        {"lines in the order said", {"QUBWDG: first", "QUBWDG: second"}, {"QUBWDG: first", "QUBWDG: second"}},
        {"UTF-8", {"wdgsim: lock C:\\Временные файлы"}, {QStringLiteral("wdgsim: lock C:\\Временные файлы")}},
        {"a path's bytes that are not UTF-8",
         {"cannot open /dev/w\xFF"},
         {QStringLiteral("cannot open /dev/w") + QChar::ReplacementCharacter}},
        {"a line break forges no line", {"/dev/a\nb\r\nc is held"}, {"/dev/a b  c is held"}},
        {"an empty line is none", {"", "after"}, {"after"}},
        {"the longest line whole", {longest}, {QString::fromStdString(longest)}},
        {"a longer one cut before the character that does not fit",
         {overlong},
         {QString::fromStdString(overlong.substr(0, cardlines::kLongestLine - 1))}},
        {"a library nobody asks keeps the newest", oneTooMany, theNewest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& line : c.added)
            library.add(line);
        EXPECT_EQ(cardlines::take(&libraryExplain), c.memo);
        EXPECT_TRUE(cardlines::take(&libraryExplain).isEmpty()) << "each line taken once";
    }
}

// WDGExplain's contract (card/QUBWDG.h) as the libraries keep it.
TEST_F(CardLinesTest, ExplainSizesCutsAndTakes)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(library.take(buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '#') << "nothing pending: the buffer untouched";

    library.add("caf\xC3\xA9 au lait");  // 13 bytes, the e-acute at 3 and 4
    library.add("next");
    EXPECT_EQ(library.take(nullptr, 0), 13u) << "size 0 gives the length";
    EXPECT_EQ(library.take(nullptr, 0), 13u) << "and takes nothing";
    EXPECT_EQ(library.take(buffer, 5), 13u) << "the whole length, though cut";
    EXPECT_STREQ(buffer, "caf") << "cut before the character that does not fit whole";
    EXPECT_EQ(library.take(buffer, sizeof buffer), 4u) << "the cut line taken";
    EXPECT_STREQ(buffer, "next");
    EXPECT_EQ(library.take(buffer, sizeof buffer), 0u);
}

// A library that never runs out of lines does not hold up the pass.
TEST_F(CardLinesTest, EndlessLinesComeAFewAtATime)
{
    const QUBWDGExplainFn endless = [](char* buffer, std::uint32_t size) -> std::uint32_t {
        constexpr char kLine[] = "again";
        if (size > 0)
            std::memcpy(buffer, kLine, sizeof kLine);
        return sizeof kLine - 1;
    };
    EXPECT_EQ(cardlines::take(endless).size(), cardlines::kMostAtOnce);
    EXPECT_TRUE(cardlines::take(nullptr).isEmpty()) << "a library without WDGExplain says nothing";
}

// The program finds WDGExplain in the card library it is bound to (here the
// simulated card), and in no module that does not export it itself.
TEST_F(CardTest, TheBoundLibrarysExplainIsFound)
{
    ASSERT_NE(platform::cardExplainer(), nullptr);
    EXPECT_EQ(platform::explainerOf(reinterpret_cast<const void*>(&WDGStop)), platform::cardExplainer());
    useCard("timeout=soon");
    EXPECT_EQ(cardlines::take(platform::cardExplainer()),
              QStringList{"wdgsim: bad scenario item 'timeout=soon': timeout must be a number of milliseconds; the "
                          "card reports itself absent"})
        << "the simulated card's own lines";
    // Qt's core library links no card library; a library that links the
    // card finds the card's WDGExplain among its dependencies (dlsym looks
    // there), which is not its own.
    EXPECT_EQ(platform::explainerOf(reinterpret_cast<const void*>(&qVersion)), nullptr);
    EXPECT_EQ(platform::explainerOf(reinterpret_cast<const void*>(&wdgDependentProbe)), nullptr);
}

}  // namespace
