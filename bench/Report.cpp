// Reads a simulated card's journal and prints what the program did to the
// card as key=value pairs: polling passes per second and pet lateness
// against the anchored due times. With a second argument, writes one line
// per pet (seconds since T+0, lateness in microseconds) for plotting.
//
// T+0 is the program's own StartCount, which the journal does not show; it
// lies between the WDGSetTimeout and WDGReadStatus lines. It is taken as the
// T+0 that the least late pet implies, within those bounds, so lateness is
// understated by at most the least lateness of the run (one pass).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Line {
    long long ns;
    std::string name;
    std::string rest;
};

std::string field(const std::string& rest, const std::string& key)
{
    std::istringstream words(rest);
    std::string w;
    while (words >> w)
        if (w.rfind(key + "=", 0) == 0)
            return w.substr(key.size() + 1);
    return {};
}

double pct(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: wdg_bench_report JOURNAL [PLOTDATA]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Line> lines;
    std::string s;
    while (std::getline(in, s)) {
        std::istringstream words(s);
        Line l;
        if (words >> l.ns >> l.name) {
            std::getline(words, l.rest);
            lines.push_back(l);
        }
    }
    long long setTimeout = -1, readStatus = -1, start = -1, stop = -1, firstRead = -1;
    double timeoutMs = 0;
    unsigned long long reads = 0;
    int expired = 0;
    std::vector<long long> pets;
    for (const auto& l : lines) {
        if (l.name == "WDGSetTimeout" && setTimeout < 0 && !field(l.rest, "inforce").empty()) {
            setTimeout = l.ns;
            timeoutMs = std::stod(field(l.rest, "inforce"));
        } else if (l.name == "WDGReadStatus" && readStatus < 0) {
            readStatus = l.ns;
        } else if (l.name == "WDGStart" && start < 0) {
            start = l.ns;
        } else if (l.name == "WDGPet") {
            pets.push_back(l.ns);
        } else if (l.name == "WDGReadTemp" && firstRead < 0) {
            firstRead = l.ns;
        } else if (l.name == "WDGStop") {
            stop = l.ns;
            reads = std::stoull(field(l.rest, "reads"));
        } else if (l.name == "expired") {
            ++expired;
        }
    }
    if (setTimeout < 0 || readStatus < 0 || stop < 0) {
        std::fprintf(stderr, "wdg_bench_report: the journal shows no complete run\n");
        return 1;
    }
    // The program's rounding: half the timeout in nanoseconds, halves to even.
    const auto interval = static_cast<long long>(std::nearbyint(static_cast<long double>(timeoutMs) / 1000 * 1e9 / 2));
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
                pct(lateUs, 0.5), pct(lateUs, 0.99), lateUs.empty() ? 0.0 : lateUs.back(), missed, expired,
                start, setTimeout, static_cast<double>(stop - setTimeout) / 1e9);
    return 0;
}
