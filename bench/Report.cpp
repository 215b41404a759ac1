// Reads a simulated card's journal and prints what the program did to the
// card as key=value pairs: polling passes per second and pet lateness
// against the anchored due times. With a second argument, writes one line
// per pet (seconds since T+0, lateness in microseconds) for plotting.
//
// T+0 is the program's own StartCount, which the journal does not show; it
// lies between the WDGSetTimeout and WDGReadStatus lines. It is taken as the
// T+0 that the least late pet implies, within those bounds, so lateness is
// understated by at most the least lateness of the run (one pass).
#include "Stats.h"

#include "cardsim/Journal.h"
#include "cardsim/JournalReader.h"
#include "supervisor/Schedule.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jl = wdgsim::journal;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: wdg_bench_report JOURNAL [PLOTDATA]\n");
        return 2;
    }
    long long setTimeout = -1, readStatus = -1, start = -1, stop = -1, firstRead = -1;
    double timeoutMs = 0;
    unsigned long long reads = 0;
    int expired = 0;
    std::vector<long long> pets;
    for (const auto& e : jl::read(argv[1])) {
        if (e.name == jl::kSetTimeout && setTimeout < 0 && !e.field(jl::kInForce).empty()) {
            setTimeout = e.ns;
            timeoutMs = std::stod(e.field(jl::kInForce));
        } else if (e.name == jl::kReadStatus && readStatus < 0) {
            readStatus = e.ns;
        } else if (e.name == jl::kStart && start < 0) {
            start = e.ns;
        } else if (e.name == jl::kPet) {
            pets.push_back(e.ns);
        } else if (e.name == jl::kReadTemp && firstRead < 0) {
            firstRead = e.ns;
        } else if (e.name == jl::kStop) {
            stop = e.ns;
            reads = std::stoull(e.field(jl::kReads));
        } else if (e.name == jl::kExpired) {
            ++expired;
        }
    }
    if (setTimeout < 0 || readStatus < 0 || stop < 0) {
        std::fprintf(stderr, "wdg_bench_report: the journal shows no complete run\n");
        return 1;
    }
    // The program's own interval; its ticks are the journal's nanoseconds.
    const auto programInterval = schedule::petInterval(timeoutMs, jl::kNsPerSecond);
    if (!programInterval) {
        std::fprintf(stderr, "wdg_bench_report: the program keeps no schedule for a timeout of %g ms\n", timeoutMs);
        return 1;
    }
    const long long interval = *programInterval;
    long long anchor = readStatus;
    for (std::size_t k = 0; k < pets.size(); ++k)
        anchor = std::min(anchor, pets[k] - static_cast<long long>(k + 1) * interval);
    anchor = std::max(anchor, setTimeout);

    std::vector<double> lateUs;
    int missed = 0;
    FILE* plot = argc > 2 ? std::fopen(argv[2], "w") : nullptr;
    for (std::size_t k = 0; k < pets.size(); ++k) {
        const long long due = anchor + static_cast<long long>(k + 1) * interval;
        const double late = static_cast<double>(pets[k] - due) / 1e3;
        lateUs.push_back(late);
        if (pets[k] - due > interval)
            ++missed;
        if (plot)
            std::fprintf(plot, "%.6f %.3f\n", static_cast<double>(due - anchor) / 1e9, std::max(late, 0.1));
    }
    if (plot)
        std::fclose(plot);
    // Due times that got no pet at all, leaving out the last interval before
    // the stop: the window was closing then, and polling ends by design.
    const long long dueBeforeStop = std::max(0LL, stop - interval - anchor) / interval;
    missed += static_cast<int>(std::max<long long>(0, dueBeforeStop - static_cast<long long>(pets.size())));
    std::sort(lateUs.begin(), lateUs.end());
    const double pollSeconds = static_cast<double>(stop - firstRead) / 1e9;
    std::printf("interval_ns=%lld pets=%zu passes_per_s=%.0f late_median_us=%.1f late_p99_us=%.1f "
                "late_max_us=%.1f missed=%d expired=%d start_ns=%lld settimeout_ns=%lld seconds=%.1f\n",
                interval, pets.size(), pollSeconds > 0 ? static_cast<double>(reads) / pollSeconds : 0.0,
                stats::percentile(lateUs, 0.5), stats::percentile(lateUs, 0.99), stats::largest(lateUs), missed,
                expired, start, setTimeout, static_cast<double>(stop - setTimeout) / 1e9);
    return 0;
}
