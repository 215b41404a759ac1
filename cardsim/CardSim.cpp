// The simulated card: card 0 with a watchdog that expires when not petted
// within its timeout, usable by one program at a time, scripted by a scenario
// and observed through a journal.
#include "cardsim/Host.h"
#include "cardsim/Journal.h"
#include "cardsim/Scenario.h"
#include "cardsim/WdgSim.h"

#include "card/Explanations.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__GNUC__)
#  define WDGSIM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define WDGSIM_PRINTF(f, a)
#endif

namespace {

using wdgsim::Op;
using wdgsim::Scenario;
using wdgsim::host::nowNs;
using wdgsim::host::sleepMs;

// The card's lock file: WDGSIM_LOCK when set, otherwise the host's default.
std::string lockPath()
{
    if (std::string p = wdgsim::host::environment("WDGSIM_LOCK"); !p.empty())
        return p;
    return wdgsim::host::defaultLockPath();
}

namespace jl = wdgsim::journal;

// One journal line, built from the names in Journal.h. Lines longer than the
// buffer are cut, never split.
class Line {
public:
    Line(std::int64_t t, const char* event) { put("%" PRId64 " %s", t, event); }

    Line& number(const char* key, std::uint64_t v) { return put(" %s=%" PRIu64, key, v); }
    Line& signedNumber(const char* key, std::int64_t v) { return put(" %s=%" PRId64, key, v); }
    Line& hex(const char* key, std::uint32_t v) { return put(" %s=0x%X", key, v); }
    // Every digit a double holds, so that a reader gets the same value back.
    Line& exact(const char* key, double v) { return real(key, v, 17); }
    Line& brief(const char* key, double v) { return real(key, v, 6); }
    Line& word(const char* w) { return put(" %s", w); }
    // Free text as one line's part: every byte outside printable ASCII, and
    // the backslash, as \xHH, so that no text can end a line or forge one.
    Line& text(const std::string& t)
    {
        std::string escaped;
        for (const unsigned char c : t) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                escaped += static_cast<char>(c);
            } else {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                escaped += hex;
            }
        }
        return put(" %s", escaped.c_str());
    }
    Line& result(std::uint32_t rc) { return put(" %s %" PRIu32, jl::kResultMark, rc); }

    // The line so far; once finish() has ended it, the whole line.
    const char* data() const { return buf_; }
    // Ends the line with its newline. Return: its length.
    std::size_t finish()
    {
        buf_[n_++] = '\n';
        return n_;
    }

private:
    // printf's %g with this precision, but always with the C locale's point:
    // the journal is a file format, read the same whatever the program's locale.
    Line& real(const char* key, double v, int precision)
    {
        char number[64];
        const auto [end, ec] = std::to_chars(number, number + sizeof number, v, std::chars_format::general, precision);
        const int length = ec == std::errc{} ? static_cast<int>(end - number) : 0;
        return put(" %s=%.*s", key, length, number);
    }

    Line& put(const char* format, ...) WDGSIM_PRINTF(2, 3)
    {
        // One byte stays free for the newline.
        const std::size_t room = sizeof buf_ - 1 - n_;
        va_list args;
        va_start(args, format);
        const int w = std::vsnprintf(buf_ + n_, room, format, args);
        va_end(args);
        if (w > 0)
            n_ = std::min(n_ + static_cast<std::size_t>(w), sizeof buf_ - 2);
        return *this;
    }

    char buf_[512];
    std::size_t n_ = 0;
};

const char* opName(Op op)
{
    return op == Op::Pet ? jl::kOpPet : jl::kOpTemp;
}

// Where a scripted code window has got to in this run.
struct WindowProgress {
    std::size_t nextInCycle = 0;  // Cycle: the index of the next code
    std::uint32_t lastNew = 0;    // New: the code given last
};

// Everything one loading of the library sees; a reset starts a fresh one.
struct Run {
    Scenario scenario;
    std::vector<WindowProgress> progress;    // one for each of scenario.codes
    std::vector<wdgsim::Event> stallsAhead;  // scenario.stalls not yet suffered
    std::vector<wdgsim::Event> throwsAhead;  // scenario.throws not yet thrown
    std::int64_t openedAt = 0;               // when WDGSetTimeout first succeeded; 0 before
    std::int64_t timeoutNs = 0;              // the timer's timeout; 0 when the one in force is not timed
    bool started = false;                    // a WDGStart has succeeded
    std::uint64_t tempReads = 0;             // the WDGReadTemp calls of this run
    std::uint32_t lastTempCode = 0;          // the last read's outcome, to journal its changes
    // The journal's bound on written read outcomes.
    std::int64_t changeWindowStart = 0;
    int changesInWindow = 0;
    std::uint64_t unloggedChanges = 0;
};

// The simulated card 0, loaded at the first call and again at each reset.
class Card {
public:
    ~Card() { unload(); }

    void ensureLoaded()
    {
        if (!loaded_)
            load();
    }

    void reset()
    {
        timer_->stop();
        unload();
        // A fresh load has a fresh timer: no expiry of the last run shows in
        // the status byte.
        timer_ = std::make_unique<wdgsim::host::CardTimer>();
        run_ = {};
        explanations_.clear();
        load();
    }

    std::uint32_t setTimeout(std::uint32_t card, double* timeoutMs)
    {
        ensureLoaded();
        const double requested = timeoutMs ? *timeoutMs : NAN;
        std::uint32_t rc = 0;
        if (card != 0 || run_.scenario.absent)
            rc = wdgsim::kNoSuchCard;
        else if (!timeoutMs || !std::isfinite(requested) || requested < wdgsim::kShortestTimedMs)
            rc = wdgsim::kBadArgument;
        else
            rc = claim();
        Line line(nowNs(), jl::kSetTimeout);
        line.number(jl::kCard, card).exact(jl::kRequested, requested);
        if (rc == 0) {
            run_.timeoutNs = 0;
            *timeoutMs = run_.scenario.timeoutMs.value_or(requested);
            const double inForce = *timeoutMs;
            if (std::isfinite(inForce) && inForce >= wdgsim::kShortestTimedMs && inForce < 1e12)
                run_.timeoutNs = static_cast<std::int64_t>(inForce * 1e6);
            if (run_.openedAt == 0)
                run_.openedAt = nowNs();
            line.exact(jl::kInForce, inForce);
        }
        write(line.result(rc));
        return rc;
    }

    std::uint32_t readStatus(std::uint32_t card, std::uint32_t* status)
    {
        return giveWord(card, status, jl::kReadStatus, jl::kStatus,
                        [this] { return run_.scenario.status | (timer_->expired() ? wdgsim::kStatusExpired : 0u); });
    }

    std::uint32_t setResetDuration(std::uint32_t card, double* durationMs)
    {
        std::uint32_t rc = claimedWithOutput(card, durationMs);
        if (rc == 0 && !(std::isfinite(*durationMs) && *durationMs > 0))
            rc = wdgsim::kBadArgument;
        write(Line(nowNs(), jl::kSetResetDuration)
                  .number(jl::kCard, card)
                  .exact(jl::kDuration, durationMs ? *durationMs : NAN)
                  .result(rc));
        return rc;
    }

    std::uint32_t queryCardId(std::uint32_t card, std::uint32_t* id)
    {
        return giveWord(card, id, jl::kQueryCardId, jl::kId, [this] { return run_.scenario.deviceId; });
    }

    std::uint32_t start(std::uint32_t card)
    {
        std::uint32_t rc = claimed(card);
        if (rc == 0)
            rc = run_.started ? run_.scenario.restartCode : run_.scenario.startCode;
        if (rc == 0 && !timer_->running()) {
            timer_->start(run_.timeoutNs > 0 ? run_.timeoutNs : wdgsim::host::CardTimer::kNeverNs, journal_);
            if (!timer_->running())
                rc = wdgsim::kTimerFailed;
        }
        if (rc == 0)
            run_.started = true;
        write(
            Line(nowNs(), jl::kStart).number(jl::kCard, card).number(jl::kTimed, run_.timeoutNs > 0 ? 1 : 0).result(rc));
        return rc;
    }

    std::uint32_t pet(std::uint32_t card)
    {
        std::uint32_t rc = claimed(card);
        const std::int64_t t = nowNs();
        if (rc == 0) {
            delayStallOrCrashAsScripted(Op::Pet, t);
            rc = scriptedCode(Op::Pet, t);
            if (rc == 0)
                timer_->pet(nowNs());
        }
        // Stamped with the time the pet arrived, not when it returned.
        write(Line(t, jl::kPet).number(jl::kCard, card).result(rc));
        return rc;
    }

    std::uint32_t readTemp(std::uint32_t card, double* temperature)
    {
        std::uint32_t rc = claimedWithOutput(card, temperature);
        if (rc == 0) {
            const std::int64_t t = nowNs();
            delayStallOrCrashAsScripted(Op::Temp, t);
            rc = scriptedCode(Op::Temp, t);
            if (rc == 0)
                *temperature = 41.0 + static_cast<double>(run_.tempReads % 16) / 8.0;
        }
        ++run_.tempReads;
        // Reads come at every polling pass: only the first and each change of
        // outcome are written, at most kChangesPerSecond a second, so that a
        // card whose every read differs cannot fill the disk.
        if (run_.tempReads == 1 || rc != run_.lastTempCode) {
            run_.lastTempCode = rc;
            const std::int64_t t = nowNs();
            if (t - run_.changeWindowStart >= 1'000'000'000) {
                run_.changeWindowStart = t;
                run_.changesInWindow = 0;
            }
            if (run_.changesInWindow < kChangesPerSecond) {
                ++run_.changesInWindow;
                write(Line(t, jl::kReadTemp)
                          .number(jl::kCard, card)
                          .number(jl::kReads, run_.tempReads)
                          .number(jl::kUnlogged, run_.unloggedChanges)
                          .result(rc));
                run_.unloggedChanges = 0;
            } else {
                ++run_.unloggedChanges;
            }
        }
        return rc;
    }

    std::uint32_t stop(std::uint32_t card)
    {
        // Without the card claimed this never touches a card another program holds.
        std::uint32_t rc = claimed(card);
        if (rc == 0)
            rc = run_.scenario.stopCode;
        if (rc == 0) {
            timer_->stop();
            claim_.release();
        }
        write(Line(nowNs(), jl::kStop).number(jl::kCard, card).number(jl::kReads, run_.tempReads).result(rc));
        return rc;
    }

    std::uint64_t tempReads() const { return run_.tempReads; }

    std::uint32_t explain(char* buffer, std::uint32_t size) { return explanations_.take(buffer, size); }

private:
    // What the card has to tell its user: on standard error, and for the
    // program's window through WDGExplain.
    void say(const std::string& message)
    {
        const std::string line = "wdgsim: " + message;
        std::fprintf(stderr, "%s\n", line.c_str());
        explanations_.add(line);
    }

    void load()
    {
        loaded_ = true;
        if (const std::string journalPath = wdgsim::host::environment("WDGSIM_JOURNAL"); !journalPath.empty()) {
            // The card works on; only what it would have written is lost.
            if (std::string why; !journal_.open(journalPath.c_str(), &why))
                say(why + "; the card keeps no journal");
        }
        wdgsim::ParseResult parsed = wdgsim::parseScenario(wdgsim::host::environment("WDGSIM_SCENARIO"));
        run_.scenario = parsed.scenario;
        run_.progress.assign(run_.scenario.codes.size(), {});
        run_.stallsAhead = run_.scenario.stalls;
        run_.throwsAhead = run_.scenario.throws;
        if (!parsed.error.empty()) {
            // A card that is not what was asked for is no card at all.
            say(parsed.error + "; the card reports itself absent");
            run_.scenario.absent = true;
            write(Line(nowNs(), jl::kScenarioError).text(parsed.error));
        }
        write(Line(nowNs(), jl::kLoad).signedNumber(jl::kPid, wdgsim::host::processId()));
    }

    void unload()
    {
        if (!loaded_)
            return;
        // A program that ends without stopping the card leaves it running:
        // the helper goes on timing it.
        write(Line(nowNs(), jl::kUnload)
                  .number(jl::kRunning, timer_->running() ? 1 : 0)
                  .number(jl::kReads, run_.tempReads));
        claim_.release();
        journal_.close();
        loaded_ = false;
    }

    // Every call but WDGSetTimeout needs the card claimed by this program.
    // Return: 0 when it is; kNoSuchCard or kNotOpened otherwise.
    std::uint32_t claimed(std::uint32_t card)
    {
        ensureLoaded();
        if (card != 0 || run_.scenario.absent)
            return wdgsim::kNoSuchCard;
        return claim_.held() ? 0 : wdgsim::kNotOpened;
    }

    // A call that writes a result needs the card claimed and somewhere to
    // write it. Return: claimed()'s code, or kBadArgument for a null `out`.
    std::uint32_t claimedWithOutput(std::uint32_t card, const void* out)
    {
        const std::uint32_t rc = claimed(card);
        return rc != 0 ? rc : out ? 0 : wdgsim::kBadArgument;
    }

    // A call that hands out one word of the card's, read only once the call
    // may: written to *out, and to the journal in hex (0 when the call fails).
    template <class Value>
    std::uint32_t giveWord(std::uint32_t card, std::uint32_t* out, const char* event, const char* key, Value value)
    {
        const std::uint32_t rc = claimedWithOutput(card, out);
        if (rc == 0)
            *out = value();
        write(Line(nowNs(), event).number(jl::kCard, card).hex(key, rc == 0 ? *out : 0u).result(rc));
        return rc;
    }

    // Claims the card for this program. Return: 0 when it is ours; otherwise
    // kCardInUse or kLockUnusable, with why on standard error as well.
    std::uint32_t claim()
    {
        std::string why;
        const auto outcome = claim_.take(lockPath(), &why);
        if (outcome == wdgsim::host::Claim::Outcome::Taken)
            return 0;
        say(why);
        return outcome == wdgsim::host::Claim::Outcome::HeldElsewhere ? wdgsim::kCardInUse : wdgsim::kLockUnusable;
    }

    double secondsOpen(std::int64_t t) const { return static_cast<double>(t - run_.openedAt) / 1e9; }

    // What the scenario makes a call suffer before it answers: its delay, a
    // crash once due, and the first due stall, which is used up.
    void delayStallOrCrashAsScripted(Op op, std::int64_t t)
    {
        const Scenario& sc = run_.scenario;
        const double delay = op == Op::Pet ? sc.petDelayMs : sc.tempDelayMs;
        if (delay > 0)
            sleepMs(delay);
        auto& stalls = run_.stallsAhead;
        auto& throws = run_.throwsAhead;
        if (stalls.empty() && sc.crashes.empty() && throws.empty())
            return;
        const double s = secondsOpen(t);
        for (const auto& e : sc.crashes) {
            if (e.op == op && s >= e.at) {
                write(Line(nowNs(), jl::kCrash).word(opName(op)));
                wdgsim::host::fault();
            }
        }
        for (auto it = throws.begin(); it != throws.end(); ++it) {
            if (it->op == op && s >= it->at) {
                throws.erase(it);
                write(Line(nowNs(), jl::kThrow).word(opName(op)));
                // Out through the C interface, as a library's fault turned
                // into an exception comes out on Windows.
                throw std::runtime_error(std::string("simulated card: ") + (op == Op::Pet ? jl::kPet : jl::kReadTemp)
                                         + " threw");
            }
        }
        for (auto it = stalls.begin(); it != stalls.end(); ++it) {
            if (it->op == op && s >= it->at) {
                const double ms = it->stallMs;
                stalls.erase(it);
                write(Line(nowNs(), jl::kStall).word(opName(op)).brief(jl::kMs, ms));
                sleepMs(ms);
                break;
            }
        }
    }

    // Return: the code the scenario gives a call of op at t; 0 outside its
    // windows.
    std::uint32_t scriptedCode(Op op, std::int64_t t)
    {
        const auto& windows = run_.scenario.codes;
        if (windows.empty())
            return 0;
        const double s = secondsOpen(t);
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const wdgsim::CodeWindow& w = windows[i];
            if (w.op != op || s < w.from || s >= w.to)
                continue;
            WindowProgress& p = run_.progress[i];
            switch (w.kind) {
            case wdgsim::CodeWindow::Kind::Fixed:
                return w.code;
            case wdgsim::CodeWindow::Kind::Cycle: {
                const std::uint32_t c = w.cycle[p.nextInCycle % w.cycle.size()];
                ++p.nextInCycle;
                return c;
            }
            case wdgsim::CodeWindow::Kind::New:
                // 1, 2, 3, ...: never 0, which would read as success.
                if (++p.lastNew == 0)
                    p.lastNew = 1;
                return p.lastNew;
            }
        }
        return 0;
    }

    void write(Line& line)
    {
        if (journal_.isOpen()) {
            const std::size_t n = line.finish();
            journal_.write(line.data(), n);
        }
    }

    static constexpr int kChangesPerSecond = 100;

    bool loaded_ = false;
    wdgsim::host::Journal journal_;
    wdgsim::host::Claim claim_;
    std::unique_ptr<wdgsim::host::CardTimer> timer_ = std::make_unique<wdgsim::host::CardTimer>();
    Run run_;
    cardlib::Explanations explanations_;
};

Card& card()
{
    static Card instance;
    return instance;
}

}  // namespace

QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetTimeout(std::uint32_t c, double* timeoutMs)
{
    return card().setTimeout(c, timeoutMs);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadStatus(std::uint32_t c, std::uint32_t* status)
{
    return card().readStatus(c, status);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGSetResetDuration(std::uint32_t c, double* durationMs)
{
    return card().setResetDuration(c, durationMs);
}
QUBWDG_API std::uint32_t QUBWDG_CALL QueryCardID(std::uint32_t c, std::uint32_t* deviceId)
{
    return card().queryCardId(c, deviceId);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStart(std::uint32_t c)
{
    return card().start(c);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGPet(std::uint32_t c)
{
    return card().pet(c);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGReadTemp(std::uint32_t c, double* temperature)
{
    return card().readTemp(c, temperature);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGStop(std::uint32_t c)
{
    return card().stop(c);
}
QUBWDG_API std::uint32_t QUBWDG_CALL WDGExplain(char* buffer, std::uint32_t size)
{
    return card().explain(buffer, size);
}
QUBWDG_API void QUBWDG_CALL wdgsim_reset()
{
    card().reset();
}
QUBWDG_API std::uint64_t QUBWDG_CALL wdgsim_temp_reads()
{
    return card().tempReads();
}
