// A steady-state polling pass asks the allocator for nothing: on a machine
// that swaps, a heap page the allocator touches may have to be read back from
// disk first, and the loop that pets the card waits for it.

#include "Support.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

// Counted only on the thread that asked, only while it asks: Qt's own
// threads allocate as they please.
thread_local bool counting = false;
std::atomic<std::int64_t> allocations{0};

void noteAllocation()
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator serves malloc and operator new alike and calls
// its hook for each (declared here: GCC ships the runtime, not the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));

namespace {
void mallocHook(const volatile void*, std::size_t)
{
    noteAllocation();
}
void freeHook(const volatile void*) {}
const int kHooked = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace
#else
// glibc lets a program replace its allocating functions: these count and hand
// on to glibc's own, whose free takes back what they gave. Qt's containers
// allocate with malloc, operator new ends in it.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n)
{
    noteAllocation();
    return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n)
{
    noteAllocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    noteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    noteAllocation();
    void* p = __libc_memalign(alignment, n);
    if (!p)
        // posix_memalign returns ENOMEM (12) for no memory, not errno.
        return 12;
    *out = p;
    return 0;
}
}
namespace {
const int kHooked = 1;
}  // namespace
#endif

namespace {

// Allocations made while f runs on this thread.
template <class F>
std::int64_t allocationsIn(F&& f)
{
    const std::int64_t before = allocations.load();
    counting = true;
    f();
    counting = false;
    return allocations.load() - before;
}

class AllocationTest : public CardTest {};

TEST_F(AllocationTest, CounterSeesMallocAndNew)
{
    ASSERT_TRUE(kHooked);
    EXPECT_GE(allocationsIn([] { delete new int(1); }), 1);
    EXPECT_GE(allocationsIn([] { QString s = QString::number(12345678) + QStringLiteral(" more"); }), 1);
    EXPECT_EQ(allocationsIn([] {}), 0);
}

// The window's passes, made by the real event loop between its own work
// (the list's refreshes among it), each a millisecond of the clock after the
// last, so that every 4000th pets the card.
struct CountedPasses {
    TMainForm* form;
    int warmUp;  // passes before the count begins
    int counted;
    LoopUntil* loop;
    int passes = 0;
    std::int64_t total = 0, worst = 0;
    quint64 refreshesAtStart = 0;

    void onIdle(QObject*, bool& done)
    {
        fakeclock::setCount(fakeclock::count() + Frequency / 1000);
        if (passes == warmUp)
            refreshesAtStart = form->LogList->refreshCount();
        if (passes < warmUp) {
            TMainFormProbe::pass(*form, done);
        } else {
            const std::int64_t n = allocationsIn([&] { TMainFormProbe::pass(*form, done); });
            total += n;
            worst = std::max(worst, n);
        }
        // Enough passes, and the list refreshed between them more than once.
        if (++passes >= warmUp + counted && form->LogList->refreshCount() >= refreshesAtStart + 3) {
            done = true;
            loop->end();
        }
    }
};

TEST_F(AllocationTest, SteadyStatePassAllocatesNothing)
{
    auto form = makeForm();
    LoopUntil loop;
    // The warm-up's 5 s hold the first pet (at 4 s) and the first read, which
    // the memo tells of, and fill the list.
    CountedPasses p{form.get(), 5000, 20000, &loop};
    app().OnIdle.set<&CountedPasses::onIdle>(&p);
    const int petsBefore = callCount("WDGPet");
    ASSERT_TRUE(loop.run());
    app().OnIdle.clear();
    const QStringList memo = memoLines(*form);
    ASSERT_GE(callCount("WDGPet") - petsBefore, 5);
    EXPECT_EQ(memo.filter(QStringLiteral("WDGPet")).size(), 1) << "only the first pet is said in the memo";
    EXPECT_EQ(p.total, 0) << p.total << " allocations in " << p.passes - p.warmUp << " passes, at most " << p.worst
                          << " in one; " << form->LogList->refreshCount() - p.refreshesAtStart
                          << " refreshes of the list";
}

}  // namespace
