// The simulated card: card 0 with a watchdog that expires when not petted
// within its timeout, usable by one program at a time, scripted by a scenario
// and observed through a journal.
#include "Host.h"
#include "Scenario.h"
#include "WdgSim.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__GNUC__)
#  define WDGSIM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define WDGSIM_PRINTF(f, a)
#endif

namespace {

using wdgsim::Op;
using wdgsim::host::nowNs;
using wdgsim::host::sleepMs;

std::string lockPath()
{
    if (const char* p = std::getenv("WDGSIM_LOCK"); p && *p)
        return p;
    return wdgsim::host::defaultLockPath();
}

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
        timer_.stop();
        unload();
        scenario_ = {};
        openedAt_ = 0;
        timeoutNs_ = 0;
        tempReads_ = 0;
        lastTempCode_ = 0;
        changeWindowStart_ = 0;
        changesInWindow_ = 0;
        unloggedChanges_ = 0;
        load();
    }

    std::uint32_t setTimeout(std::uint32_t card, double* timeoutMs)
    {
        ensureLoaded();
        const double requested = timeoutMs ? *timeoutMs : NAN;
        std::uint32_t rc = 0;
        if (card != 0 || scenario_.absent)
            rc = wdgsim::kNoSuchCard;
        else if (!timeoutMs || !std::isfinite(requested) || requested <= 0)
            rc = wdgsim::kBadArgument;
        else if (!claim())
            rc = wdgsim::kCardInUse;
        if (rc == 0) {
            timeoutNs_ = 0;
            *timeoutMs = scenario_.timeoutMs.value_or(requested);
            const double inForce = *timeoutMs;
            if (std::isfinite(inForce) && inForce > 0 && inForce < 1e12)
                timeoutNs_ = static_cast<std::int64_t>(inForce * 1e6);
            if (openedAt_ == 0)
                openedAt_ = nowNs();
            journal("WDGSetTimeout card=%u requested=%.17g inforce=%.17g -> 0", card, requested, inForce);
        } else {
            journal("WDGSetTimeout card=%u requested=%.17g -> %u", card, requested, rc);
        }
        return rc;
    }

    std::uint32_t readStatus(std::uint32_t card, std::uint32_t* status)
    {
        const std::uint32_t rc = check(card, status);
        if (rc == 0)
            *status = scenario_.status | (timer_.expired() ? 0x80u : 0u);
        journal("WDGReadStatus card=%u status=0x%X -> %u", card, rc == 0 ? *status : 0u, rc);
        return rc;
    }

    std::uint32_t setResetDuration(std::uint32_t card, double* durationMs)
    {
        std::uint32_t rc = check(card, durationMs);
        if (rc == 0 && !(std::isfinite(*durationMs) && *durationMs > 0))
            rc = wdgsim::kBadArgument;
        journal("WDGSetResetDuration card=%u duration=%.17g -> %u", card, durationMs ? *durationMs : NAN, rc);
        return rc;
    }

    std::uint32_t queryCardId(std::uint32_t card, std::uint32_t* id)
    {
        const std::uint32_t rc = check(card, id);
        if (rc == 0)
            *id = scenario_.deviceId;
        journal("QueryCardID card=%u id=0x%X -> %u", card, rc == 0 ? *id : 0u, rc);
        return rc;
    }

    std::uint32_t start(std::uint32_t card)
    {
        const std::uint32_t rc = claimed(card);
        if (rc == 0 && !timer_.running())
            timer_.start(timeoutNs_ > 0 ? timeoutNs_ : INT64_MAX / 2, journal_);
        journal("WDGStart card=%u -> %u", card, rc);
        return rc;
    }

    std::uint32_t pet(std::uint32_t card)
    {
        std::uint32_t rc = claimed(card);
        const std::int64_t t = nowNs();
        if (rc == 0) {
            act(Op::Pet, t);
            rc = scriptedCode(Op::Pet, t);
            if (rc == 0)
                timer_.pet(nowNs());
        }
        // Stamped with the time the pet arrived, not when it returned.
        journalAt(t, "WDGPet card=%u -> %u", card, rc);
        return rc;
    }

    std::uint32_t readTemp(std::uint32_t card, double* temperature)
    {
        std::uint32_t rc = check(card, temperature);
        if (rc == 0) {
            const std::int64_t t = nowNs();
            act(Op::Temp, t);
            rc = scriptedCode(Op::Temp, t);
            if (rc == 0)
                *temperature = 41.0 + static_cast<double>(tempReads_ % 16) / 8.0;
        }
        ++tempReads_;
        // Reads come at every polling pass: only the first and each change of
        // outcome are written, at most kChangesPerSecond a second, so that a
        // card whose every read differs cannot fill the disk.
        if (tempReads_ == 1 || rc != lastTempCode_) {
            lastTempCode_ = rc;
            const std::int64_t t = nowNs();
            if (t - changeWindowStart_ >= 1'000'000'000) {
                changeWindowStart_ = t;
                changesInWindow_ = 0;
            }
            if (changesInWindow_ < kChangesPerSecond) {
                ++changesInWindow_;
                journal("WDGReadTemp card=%u reads=%" PRIu64 " unlogged=%" PRIu64 " -> %u", card, tempReads_,
                        unloggedChanges_, rc);
                unloggedChanges_ = 0;
            } else {
                ++unloggedChanges_;
            }
        }
        return rc;
    }

    std::uint32_t stop(std::uint32_t card)
    {
        // Without the card claimed this never touches a card another program holds.
        const std::uint32_t rc = claimed(card);
        if (rc == 0) {
            timer_.stop();
            claim_.release();
        }
        journal("WDGStop card=%u reads=%" PRIu64 " -> %u", card, tempReads_, rc);
        return rc;
    }

    std::uint64_t tempReads() const { return tempReads_; }

private:
    void load()
    {
        loaded_ = true;
        const char* journalPath = std::getenv("WDGSIM_JOURNAL");
        if (journalPath && *journalPath)
            journal_.open(journalPath);
        const char* text = std::getenv("WDGSIM_SCENARIO");
        wdgsim::ParseResult parsed = wdgsim::parseScenario(text ? text : "");
        scenario_ = parsed.scenario;
        if (!parsed.error.empty()) {
            // A card that is not what was asked for is no card at all.
            std::fprintf(stderr, "wdgsim: %s; the card reports itself absent\n", parsed.error.c_str());
            scenario_.absent = true;
            journal("scenario-error %s", parsed.error.c_str());
        }
        journal("load pid=%d", wdgsim::host::processId());
    }

    void unload()
    {
        if (!loaded_)
            return;
        // A program that ends without stopping the card leaves it running:
        // the helper goes on timing it.
        journal("unload running=%d reads=%" PRIu64, timer_.running() ? 1 : 0, tempReads_);
        claim_.release();
        journal_.close();
        loaded_ = false;
    }

    // Every call but WDGSetTimeout needs the card claimed by this program.
    std::uint32_t claimed(std::uint32_t card)
    {
        ensureLoaded();
        if (card != 0 || scenario_.absent)
            return wdgsim::kNoSuchCard;
        return claim_.held() ? 0 : wdgsim::kNotOpened;
    }

    // ... and those that write a result, somewhere to write it.
    std::uint32_t check(std::uint32_t card, const void* out)
    {
        const std::uint32_t rc = claimed(card);
        return rc != 0 ? rc : out ? 0 : wdgsim::kBadArgument;
    }

    bool claim() { return claim_.take(lockPath()); }

    double secondsOpen(std::int64_t t) const { return static_cast<double>(t - openedAt_) / 1e9; }

    void act(Op op, std::int64_t t)
    {
        const double delay = op == Op::Pet ? scenario_.petDelayMs : scenario_.tempDelayMs;
        if (delay > 0)
            sleepMs(delay);
        if (scenario_.stalls.empty() && scenario_.crashes.empty())
            return;
        const double s = secondsOpen(t);
        for (auto& e : scenario_.crashes) {
            if (e.op == op && s >= e.at) {
                journal("crash %s", op == Op::Pet ? "pet" : "temp");
                wdgsim::host::fault();
            }
        }
        for (auto it = scenario_.stalls.begin(); it != scenario_.stalls.end(); ++it) {
            if (it->op == op && s >= it->at) {
                const double ms = it->stallMs;
                scenario_.stalls.erase(it);
                journal("stall %s ms=%g", op == Op::Pet ? "pet" : "temp", ms);
                sleepMs(ms);
                break;
            }
        }
    }

    std::uint32_t scriptedCode(Op op, std::int64_t t)
    {
        if (scenario_.codes.empty())
            return 0;
        const double s = secondsOpen(t);
        for (auto& w : scenario_.codes) {
            if (w.op != op || s < w.from || s >= w.to)
                continue;
            switch (w.kind) {
            case wdgsim::CodeWindow::Kind::Fixed:
                return w.code;
            case wdgsim::CodeWindow::Kind::Cycle: {
                const std::uint32_t c = w.cycle[w.code % w.cycle.size()];
                ++w.code;
                return c;
            }
            case wdgsim::CodeWindow::Kind::New:
                // 1, 2, 3, ...: never 0, which would read as success.
                if (++w.code == 0)
                    w.code = 1;
                return w.code;
            }
        }
        return 0;
    }

    void journal(const char* format, ...) WDGSIM_PRINTF(2, 3)
    {
        va_list args;
        va_start(args, format);
        journalV(nowNs(), format, args);
        va_end(args);
    }

    void journalAt(std::int64_t t, const char* format, ...) WDGSIM_PRINTF(3, 4)
    {
        va_list args;
        va_start(args, format);
        journalV(t, format, args);
        va_end(args);
    }

    void journalV(std::int64_t t, const char* format, va_list args)
    {
        if (!journal_.isOpen())
            return;
        char line[512];
        int n = std::snprintf(line, sizeof line, "%" PRId64 " ", t);
        n += std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
        n = std::min<int>(n, static_cast<int>(sizeof line) - 2);
        line[n++] = '\n';
        journal_.write(line, static_cast<std::size_t>(n));
    }

    bool loaded_ = false;
    wdgsim::Scenario scenario_;
    wdgsim::host::Journal journal_;
    wdgsim::host::Claim claim_;
    std::int64_t openedAt_ = 0;
    std::int64_t timeoutNs_ = 0;
    wdgsim::host::CardTimer timer_;
    std::uint64_t tempReads_ = 0;
    std::uint32_t lastTempCode_ = 0;
    static constexpr int kChangesPerSecond = 100;
    std::int64_t changeWindowStart_ = 0;
    int changesInWindow_ = 0;
    std::uint64_t unloggedChanges_ = 0;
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
QUBWDG_API void QUBWDG_CALL wdgsim_reset()
{
    card().reset();
}
QUBWDG_API std::uint64_t QUBWDG_CALL wdgsim_temp_reads()
{
    return card().tempReads();
}
