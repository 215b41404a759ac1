// Drives the card library's eight calls the way the program does, for what
// the program in the emulated machine cannot show: the codes it does not
// examine (WDGStop's above all) and a second opener.
//   wdg_carddriver pet SECONDS   timeout 2 s, pets every 1 s for SECONDS, then the stop
//   wdg_carddriver open          only WDGSetTimeout: is the card free?
#include "card/QUBWDG.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
void sleepSeconds(double s)
{
    timespec ts{static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
    nanosleep(&ts, nullptr);
}
}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    double timeout = 2000.0;
    const std::uint32_t rc = WDGSetTimeout(0, &timeout);
    std::printf("RESULT %s settimeout=%u inforce=%.0f\n", mode, rc, timeout);
    std::fflush(stdout);
    if (rc != 0 || std::strcmp(mode, "open") == 0)
        return rc == 0 ? 0 : 1;
    std::uint32_t status = 0, id = 0;
    double duration = 1000.0, temp = 0;
    const std::uint32_t st = WDGReadStatus(0, &status);
    const std::uint32_t rd = WDGSetResetDuration(0, &duration);
    const std::uint32_t ci = QueryCardID(0, &id);
    const std::uint32_t sr = WDGStart(0);
    const std::uint32_t tr = WDGReadTemp(0, &temp);
    std::printf("RESULT %s status=%u:%u resetduration=%u id=%u:%u start=%u temp=%u\n", mode, st, status, rd, ci, id, sr,
                tr);
    std::fflush(stdout);
    const double interval = timeout / 2000.0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
    unsigned failed = 0;
    for (double t = 0; t < seconds; t += interval) {
        sleepSeconds(interval);
        failed += WDGPet(0) != 0;
    }
    std::printf("RESULT %s petfailures=%u stop=%u\n", mode, failed, WDGStop(0));
    return 0;
}
