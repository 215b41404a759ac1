#include "platform/MachineToken.h"

#include "platform/StandardError.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// The holder's note: its process id, in a mapping of the paging file.
using Note = DWORD;

std::wstring objectName(const wchar_t* space, const QString& program, const wchar_t* suffix)
{
    return std::wstring(space) + program.toStdWString() + suffix;
}

// Where the holder runs, as this copy can tell: a holder in this session
// leaves its note in the session's namespace; one in another session is out
// of sight. A note this copy may not open (another user's, or one run as
// administrator) still says that it is there.
QString whereHeld(const QString& program)
{
    const QString exe = program + QStringLiteral(".exe");
    const std::wstring name = objectName(L"Local\\", program, L".holder");
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping) {
        if (GetLastError() == ERROR_ACCESS_DENIED)
            return QStringLiteral("Another copy of %1 holds the card in this session, run by another user or as "
                                  "administrator: close its window first.")
                .arg(exe);
        return QStringLiteral("Another copy of %1 holds the card in another session (another user's, or yours "
                              "signed in elsewhere; Task Manager's Users tab lists them): close its window there "
                              "first.")
            .arg(exe);
    }
    Note holder = 0;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof holder)) {
        holder = *static_cast<const Note*>(view);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    if (holder == 0)
        return QStringLiteral("Another copy of %1 holds the card in this session: close its window first.").arg(exe);
    return QStringLiteral("Another copy, %1 (process %2), holds the card in this session: close its window first.")
        .arg(exe)
        .arg(holder);
}

// The line for when `call` failed with `error`, so that whether another copy
// holds the card cannot be told.
QString unknown(const QString& program, const char* call, DWORD error)
{
    return QStringLiteral("Whether another copy of %1.exe holds the card is unknown (%2 error %3), so this copy "
                          "leaves the card alone.")
        .arg(program, QLatin1String(call))
        .arg(error);
}

}  // namespace

struct MachineToken::Impl {
    HANDLE token = nullptr;  // owned by the thread that made the object
    HANDLE note = nullptr;   // this holder's note, for copies in its session
};

MachineToken::MachineToken(const QString& program)
    : impl_(std::make_unique<Impl>())
{
    const std::wstring name = objectName(L"Global\\", program, L"");
    // Ownership, not the name's existence, is the token: a copy that was
    // refused, or a holder's handle left open, names it without holding it.
    const HANDLE token = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!token) {
        const DWORD error = GetLastError();
        // Made by another user (or as administrator), whose copy holds it.
        heldElsewhere_ = error == ERROR_ACCESS_DENIED ? whereHeld(program) : unknown(program, "CreateMutexW", error);
    } else {
        switch (WaitForSingleObject(token, 0)) {
        // Abandoned: its holder ended without giving it back; it is ours now.
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            impl_->token = token;
            break;
        case WAIT_TIMEOUT:
            heldElsewhere_ = whereHeld(program);
            CloseHandle(token);
            break;
        default:
            heldElsewhere_ = unknown(program, "WaitForSingleObject", GetLastError());
            CloseHandle(token);
            break;
        }
    }
    if (heldElsewhere_) {
        const QByteArray line = (QStringLiteral("wdgkeeper: ") + *heldElsewhere_ + QLatin1Char('\n')).toLocal8Bit();
        sayLine(line.constData(), static_cast<std::size_t>(line.size()));
        return;
    }
    // This copy leaves its note, so that a copy started in this session can
    // name it.
    const std::wstring note = objectName(L"Local\\", program, L".holder");
    impl_->note = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Note), note.c_str());
    if (impl_->note) {
        if (void* view = MapViewOfFile(impl_->note, FILE_MAP_WRITE, 0, 0, sizeof(Note))) {
            *static_cast<Note*>(view) = GetCurrentProcessId();
            UnmapViewOfFile(view);
        }
    }
}

MachineToken::~MachineToken()
{
    if (impl_->note)
        CloseHandle(impl_->note);
    if (impl_->token) {
        ReleaseMutex(impl_->token);
        CloseHandle(impl_->token);
    }
}

}  // namespace platform
