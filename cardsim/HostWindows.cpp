#include "cardsim/Host.h"
#include "cardsim/TimerLoop.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

namespace wdgsim::host {

std::int64_t nowNs()
{
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    // The count is split into whole seconds and the rest, so that the
    // product cannot overflow.
    return c.QuadPart / frequency * 1'000'000'000 + c.QuadPart % frequency * 1'000'000'000 / frequency;
}

void sleepMs(double ms)
{
    if (ms <= 0)
        return;
    const std::int64_t end = nowNs() + static_cast<std::int64_t>(ms * 1e6);
    for (std::int64_t left = end - nowNs(); left > 0; left = end - nowNs())
        Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
}

int processId()
{
    return static_cast<int>(GetCurrentProcessId());
}

namespace {

// Paths are UTF-8 here, so that any folder name survives; one that is not
// UTF-8 came from the ANSI environment (getenv) and is read in that code page.
// Return: the path in UTF-16; empty when it reads in neither.
std::wstring widePath(const char* path)
{
    for (const UINT codePage : {UINT(CP_UTF8), UINT(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int n = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
        if (n <= 0)
            continue;
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        if (MultiByteToWideChar(codePage, flags, path, -1, wide.data(), n) == n) {
            wide.resize(static_cast<std::size_t>(n - 1));
            return wide;
        }
    }
    return {};
}

std::string utf8(const wchar_t* text, int length)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

// The system's own words for an error, as strerror gives them on POSIX.
std::string systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n > 0 ? utf8(text, static_cast<int>(n)) : std::string();
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(error) : out;
}

}  // namespace

std::string environment(const char* name)
{
    const std::wstring wideName = widePath(name);
    const wchar_t* value = _wgetenv(wideName.c_str());
    return value ? utf8(value, static_cast<int>(std::wcslen(value))) : std::string();
}

std::string defaultLockPath()
{
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    const std::string folder = n > 0 && n <= MAX_PATH ? utf8(dir, static_cast<int>(n)) : std::string();
    return (folder.empty() ? std::string(".\\") : folder) + "wdgsim-card0.lock";
}

bool Journal::open(const char* path, std::string* why)
{
    close();
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        *why = std::string("cannot open the journal ") + path + ": not a path in any code page";
        return false;
    }
    const HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = std::string("cannot open the journal ") + path + ": " + systemMessage(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void Journal::close()
{
    if (handle_ != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

void Journal::write(const char* data, std::size_t size)
{
    DWORD written = 0;
    if (handle_ != kNone)
        WriteFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &written, nullptr);
}

Claim::Outcome Claim::take(const std::string& path, std::string* why)
{
    if (held())
        return Outcome::Taken;
    const std::wstring wide = widePath(path.c_str());
    if (wide.empty()) {
        *why = "cannot open the card's lock " + path + ": not a path in any code page";
        return Outcome::Unusable;
    }
    // No sharing: a second program's open fails until this handle closes,
    // which the system does also when the program dies.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            *why = "the card is held by another program (lock " + path + ")";
            return Outcome::HeldElsewhere;
        }
        *why = "cannot open the card's lock " + path + ": " + systemMessage(error);
        return Outcome::Unusable;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return Outcome::Taken;
}

void Claim::release()
{
    if (handle_ != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

// The timer is a thread of the program's: it notices an expiry while the
// program lives, and ends with it.
struct CardTimer::State {
    TimerState timer;
    HANDLE journal = INVALID_HANDLE_VALUE;
    HANDLE thread = nullptr;
};

namespace {

// The thread dies with its owner, so the owner it sees is always running.
class ThreadSide final : public TimerSide {
public:
    explicit ThreadSide(HANDLE journal)
        : journal_(journal)
    {
    }
    bool ownerGone() const override { return false; }
    void write(const char* line, std::size_t size) override
    {
        DWORD written = 0;
        if (journal_ != INVALID_HANDLE_VALUE)
            WriteFile(journal_, line, static_cast<DWORD>(size), &written, nullptr);
    }

private:
    HANDLE journal_;
};

DWORD WINAPI runThread(void* p)
{
    auto* s = static_cast<CardTimer::State*>(p);
    ThreadSide side(s->journal);
    runTimer(s->timer, side);
    return 0;
}

}  // namespace

CardTimer::CardTimer()
    : state_(new State)
{
}

CardTimer::~CardTimer()
{
    // A thread still timing a card left running keeps its state.
    if (!running()) {
        stop();
        delete state_;
    }
}

void CardTimer::start(std::int64_t timeoutNs, const Journal& journal)
{
    if (running())
        return;
    State* s = state_;
    if (s->journal != INVALID_HANDLE_VALUE)
        CloseHandle(s->journal);
    s->journal = INVALID_HANDLE_VALUE;
    // The timer writes through a handle of its own: the journal may close
    // before the timer ends.
    if (journal.isOpen())
        DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(journal.handle()), GetCurrentProcess(),
                        &s->journal, 0, FALSE, DUPLICATE_SAME_ACCESS);
    s->timer.arm(timeoutNs, nowNs());
    s->thread = CreateThread(nullptr, 0, runThread, s, 0, nullptr);
    if (!s->thread)
        s->timer.stop();
}

void CardTimer::pet(std::int64_t atNs)
{
    state_->timer.pet(atNs);
}

bool CardTimer::expired() const
{
    return state_->timer.expired.load() != 0;
}

bool CardTimer::running() const
{
    return state_->timer.running.load() != 0;
}

void CardTimer::stop()
{
    state_->timer.stop();
    if (state_->thread) {
        WaitForSingleObject(state_->thread, INFINITE);
        CloseHandle(state_->thread);
        state_->thread = nullptr;
    }
    if (state_->journal != INVALID_HANDLE_VALUE)
        CloseHandle(state_->journal);
    state_->journal = INVALID_HANDLE_VALUE;
}

// Somewhere the compiler cannot see is unmapped: a real write fault, not
// one the optimiser could reason away.
static volatile std::uintptr_t faultAddress = 0x10;

void fault()
{
    *reinterpret_cast<volatile int*>(faultAddress) = 1;
    std::abort();
}

}  // namespace wdgsim::host
