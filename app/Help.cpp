#include "Help.h"

#include "card/QUBWDG.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace app {

namespace {

struct Variable {
    const char* name;
    const char* meaning;
};

// What each card library this program can be linked with reads and needs;
// the build names the library per command (WDG_CARD_KIND).
struct CardKind {
    const char* kind;
    const char* what;     // the first lines of the help
    const char* library;  // what the card library is
    Variable variables[3];
    bool needsGroup;
};

constexpr CardKind kKinds[] = {
    {"linuxwdg",
     "Keeps the machine's watchdog alive: starts it with an 8 s timeout and pets it\n"
     "every 4 s, showing the outcomes in its window. Starting it arms the machine's\n"
     "watchdog. Closing the window, SIGTERM, SIGINT or SIGHUP stop it; if the\n"
     "program is killed or hangs, the watchdog resets the machine. With a driver\n"
     "set to nowayout, closing does not stop the watchdog and the machine resets.\n",
     "the Linux kernel's watchdog devices",
     {{"WDGKEEPER_WATCHDOG", "the device (default /dev/watchdog0, else /dev/watchdog)"}},
     true},
    {"simulated",
     "Runs the watchdog keeper on a simulated card: sets an 8 s timeout, starts\n"
     "the card and pets it every 4 s, showing how the pets and temperature reads\n"
     "fare in its window. The machine's watchdog is not touched.\n",
     "the simulated card",
     {{"WDGSIM_SCENARIO", "what the simulated card does, e.g. pet=7@10-20"},
      {"WDGSIM_JOURNAL", "a file the card appends each call to"},
#if defined(_WIN32)
      {"WDGSIM_LOCK", "the card's lock (default %TEMP%\\wdgsim-card0.lock)"}},
#else
      {"WDGSIM_LOCK", "the card's lock (default $XDG_RUNTIME_DIR/wdgsim-card0.lock)"}},
#endif
     false},
    {"other",
     "Keeps a watchdog card alive: sets an 8 s timeout, starts the card and pets\n"
     "it every 4 s, showing how the pets and temperature reads fare in its\n"
     "window. Starting it may arm the machine's watchdog.\n",
     "the card library the program was linked with",
     {},
     false},
};

// Return: the kind this build names (WDG_CARD_KIND); the last, "other", when
// none matches.
const CardKind& cardKind()
{
    for (const CardKind& k : kKinds) {
        if (std::strcmp(k.kind, WDG_CARD_KIND) == 0)
            return k;
    }
    return kKinds[sizeof kKinds / sizeof kKinds[0] - 1];
}

// The card library the loader bound this program to, where it can tell.
std::string boundLibrary()
{
#if defined(_WIN32)
    // WDGPet is imported, so its address lies in the DLL the loader chose.
    HMODULE module = nullptr;
    wchar_t path[32768];
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&WDGPet), &module))
        return "QUBWDG.dll";
    const DWORD n = ::GetModuleFileNameW(module, path, sizeof path / sizeof path[0]);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (n == 0 || bytes <= 0)
        return "QUBWDG.dll";
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
#else
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&WDGPet), &info) == 0 || !info.dli_fname)
        return "libQUBWDG.so";
    char* real = ::realpath(info.dli_fname, nullptr);
    std::string path = real ? real : info.dli_fname;
    std::free(real);
    return path;
#endif
}

// The help, on standard output.
void printHelp()
{
    const CardKind& k = cardKind();
    // The help stays within 24 lines, a terminal's screen, for the longest
    // kind.
    std::printf("Usage: %s [--help | -h | --version] [Qt's options, e.g. -platform NAME]\n\n%s", WDG_COMMAND, k.what);
    std::printf("By design it keeps one processor core busy for as long as it runs on a card.\n"
                "\"Device not found.\" (no usable card) leaves the window open; a close exits 0.\n\n");
    std::printf("Card library: %s\n  (%s)\n\n", boundLibrary().c_str(), k.library);
    std::printf("Environment:\n");
    for (const Variable& v : k.variables) {
        if (v.name)
            std::printf("  %-19s %s\n", v.name, v.meaning);
    }
    std::printf("  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM: the display, as for any Qt program\n");
    if (k.needsGroup) {
        std::printf("\nThe watchdog devices are for the group %s, whose members can start the\n"
                    "machine's watchdog: sudo adduser USER %s adds one (then log out and in).\n",
                    WDG_GROUP, WDG_GROUP);
    }
    std::printf("\nExit status:\n"
                "  0  the window was closed, or SIGTERM, SIGINT or SIGHUP came (card stopped)\n"
                "  1  no display could be opened (card not touched) or was lost (card stopped)\n"
                "  2  an argument that is neither one of these nor Qt's (card not touched)\n");
}

// Qt's own options, those of QApplication and of the platform plugins (xcb's
// -display, -name, -visual among them), and whether each takes the next
// argument as its value. They only tell, before anything opens a display, an
// argument that cannot be Qt's: what Qt takes is known once it has taken it.
struct QtOption {
    const char* name;
    bool takesValue;
};

constexpr QtOption kQtOptions[] = {
    {"-platform", true},        {"-platformpluginpath", true},
    {"-platformtheme", true},   {"-plugin", true},
    {"-qwindowgeometry", true}, {"-geometry", true},
    {"-qwindowtitle", true},    {"-title", true},
    {"-qwindowicon", true},     {"-icon", true},
    {"-session", true},         {"-style", true},
    {"-stylesheet", true},      {"-qmljsdebugger", true},
    {"-display", true},         {"-name", true},
    {"-visual", true},          {"-reverse", false},
    {"-testability", false},    {"-widgetcount", false},
    {"-nograb", false},         {"-dograb", false},
    {"-qdebug", false},         {"-qdevel", false},
};

// The option an argument may be, written -NAME, --NAME or with =VALUE; null
// when it can be none of them. valueAttached: the value came after '='.
const QtOption* qtOption(const char* arg, bool& valueAttached)
{
    std::string name = arg;
    if (name.rfind("--", 0) == 0)
        name.erase(0, 1);
    const auto eq = name.find('=');
    valueAttached = eq != std::string::npos;
    name = name.substr(0, eq);
    for (const QtOption& o : kQtOptions) {
        if (name == o.name)
            return &o;
    }
    return nullptr;
}

// Says on standard error that arg is refused. Return: 2, the exit status.
int refuse(const char* arg)
{
    std::fprintf(stderr, "%s: unknown argument '%s'; see '%s --help'\n", WDG_COMMAND, arg, WDG_COMMAND);
    return 2;
}

}  // namespace

std::optional<int> answerQuestion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool help = std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0;
        if (!help && std::strcmp(a, "--version") != 0)
            continue;
        if (help)
            printHelp();
        else
            std::printf("%s %s\n", WDG_COMMAND, WDG_VERSION);
        // A help that could not be written is not an answer.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        bool valueAttached = false;
        const QtOption* o = qtOption(argv[i], valueAttached);
        if (!o)
            return refuse(argv[i]);
        if (o->takesValue && !valueAttached && i + 1 < argc)
            ++i;
    }
    return std::nullopt;
}

std::optional<int> refuseLeftover(int argc, char** argv)
{
    if (argc > 1)
        return refuse(argv[1]);
    return std::nullopt;
}

}  // namespace app
