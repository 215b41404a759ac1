/* Prints CLOCK_MONOTONIC and CLOCK_BOOTTIME in nanoseconds: their difference
 * is the kernel's count of the time suspended, which /proc/uptime gives to
 * 10 ms only. Static, to need nothing of the guest. */
#include <stdio.h>
#include <time.h>

static long long ns(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(void)
{
    /* The boot reading between two monotonic ones, taken as at their middle;
     * of several tries the closest pair, as the guest's vCPU may be held up
     * between reads, which would count as time asleep. */
    long long mono = 0, boot = 0, gap = -1;
    for (int i = 0; i < 8; i++) {
        long long before = ns(CLOCK_MONOTONIC);
        long long b = ns(CLOCK_BOOTTIME);
        long long after = ns(CLOCK_MONOTONIC);
        if (gap < 0 || after - before < gap) {
            gap = after - before;
            mono = before + gap / 2;
            boot = b;
        }
    }
    printf("mono=%lld boot=%lld\n", mono, boot);
    return 0;
}
