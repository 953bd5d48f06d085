#include "opl/system/log/LogTargets.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "opl/encode/StrConv.h"
#include "opl/encode/Utf.h"
#include "opl/system/io/FsUtils.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/OplLibrary.h"
#include "opl/system/log/LogForks.h"
#include "opl/system/timer/Timer.h"
#include "opl/system/utils/PlatformSysInfo.h"

namespace opl::system::log {

namespace {

using io::CFile;

// Fixed when the library is built: "Mmm dd yyyy" (day blank-padded) and "hh:mm:ss".
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
constexpr char kSeparator[] = "\n----\n";
constexpr char kXmlEndTag[] = "\n</log>\n";
constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

RetCodeFull WriteText(CFile& file, const CStrA& text)
{
    return file.Write(text.GetBlob());
}

RetCodeFull WriteText(CFile& file, const char* text)
{
    return WriteText(file, CStrA(text));
}

void AppendWithoutFinalLineFeed(CStrA& out, const char* text, size_t length)
{
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    out.Append(text, length);
}

// The narrow text, then the wide one in UTF-8 (or the dump of its conversion's failure).
void AppendMessageText(CStrA& out, const CLogMsg& message)
{
    AppendWithoutFinalLineFeed(out, message.TextA().Get(), message.TextA().Length());
    if (message.TextW().IsEmpty()) {
        return;
    }
    RetCodeFull rc;
    CStrA utf8;
    try {
        rc = CStrConv::UtfWToUtf8(message.TextW(), utf8);
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed()) {
        utf8.Empty();
        CStrConv::UtfWToUtf8(CStrW(rc.Dump()), utf8);
    }
    AppendWithoutFinalLineFeed(out, utf8.Get(), utf8.Length());
}

struct CUptime {
    int hours = 0, minutes = 0, seconds = 0, ms = 0, us = 0, ns = 0;
    explicit CUptime(long long ticks) { timer::Timer::TickCount2Time(ticks, hours, minutes, seconds, ms, us, ns); }
};

// The low 32 bits of the thread handle, as a signed number.
int ThreadNumber(const utils::CPlatformSysInfo::ThreadIdType& thread)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uintptr_t>(thread.GetPlfTid())));
}

// The header line shared by the text file and standard output.
void FormatTextHeader(CStrA& out, CLogMsg& message)
{
    const CLogMsg::CLogMsgHdr& hdr = message.Hdr();
    CUptime up(hdr.tick);
    out.Format(
        "[%-5s] MOD=%-10s TIME=%04d/%02d/%02d %02d:%02d:%02d UPT=%02d:%02d:%02d,%03d.%03d.%03d PID=%5d %s\tTID=%d "
        "EIP=0x%08x",
        CLogSeverity::SeverityA(hdr.severity), CLogInfo::GetProgModuleName(), hdr.time.GetYear(), hdr.time.GetMonth(),
        hdr.time.GetDay(), hdr.time.GetHour(), hdr.time.GetMinute(), hdr.time.GetSecond(), up.hours, up.minutes,
        up.seconds, up.ms, up.us, up.ns, hdr.pid, hdr.image.IsEmpty() ? "<unknown>" : hdr.image.Get(),
        ThreadNumber(hdr.thread), static_cast<unsigned>(hdr.eip));
    out.Append(" (");
    out.Append(message.GetLogInfo()->GetNamespaceName());
    out.Append("::");
    out.Append(message.GetFunction() != nullptr ? message.GetFunction() : "?");
    out.Append(")\n");
}

// The values of the system-information record.
struct CSystemFacts {
    CStrA version;
    CStrA banner;
    unsigned cpus = 0, logical = 0, cores = 0;

    CSystemFacts()
    {
        utils::OsVersionInfo info;
        try {
            utils::CPlatformSysInfo::GetOsVersionInfo(info);
            CStrConv::UtfWToUtf8(info.text, banner);
        } catch (const RetCodeFull&) {
            banner.Empty();
        }
        version = info.Version2StrA();
        cpus = static_cast<unsigned>(utils::CpuInfo::GetProcessorCount());
        logical = static_cast<unsigned>(utils::CpuInfo::GetLogicalProcessorCount());
        cores = static_cast<unsigned>(utils::CpuInfo::GetPhysicalCoreCount());
    }
};

CStrW FileNameIn(const CStrW& directory, const char* suffix)
{
    CStrA part("opl_");
    part.Append(CLogInfo::GetProgModuleName());
    part.Append(suffix);
    CStrW widePart;
    CStrConv::Utf8ToUtfW(part, widePart).ThrowIfFailed();
    CStrW name(directory);
    utils::CFsUtils::AppendPath(name, widePart);
    // Blanks in the directory stay part of the name: nothing is split or run here.
    utils::CFsUtilsBase::ExpandPathVariables(name);
    return name;
}

// Reads up to bytes from the file's position, through short reads: the count read, less at the
// end of the file or at a failure.
size_t ReadFully(CFile& file, char* buffer, size_t bytes)
{
    size_t done = 0;
    while (done < bytes) {
        size_t got = 0;
        if (file.BinaryRead(buffer + done, bytes - done, &got).Failed() || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// The end of the last element in text that ends an entry, the system information or a build
// record, or 0 when none ends there. Neither end can stand in an entry's text, whose < and > are
// escaped: only the characters > in the text are looked at.
size_t LastElementEnd(const char* text, size_t length)
{
    constexpr std::string_view kEnds[] = {kXmlEndTag, "\"/>\n"};
    for (size_t before = length; before > 1;) {
        const void* found = ::memrchr(text, '>', before - 1);
        if (found == nullptr) {
            break;
        }
        const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text);
        const size_t end = at + 2; // past the line feed after it
        for (std::string_view tag : kEnds) {
            if (end >= tag.size() && std::string_view(text + end - tag.size(), tag.size()) == tag) {
                return end;
            }
        }
        before = at;
    }
    return 0;
}

// The length of the character at text, of which rest bytes are left, where it is well-formed UTF-8
// that XML 1.0 can hold; 0 for a control character, U+FFFE, U+FFFF or a byte that starts no
// well-formed character.
size_t XmlCharAt(const unsigned char* text, size_t rest)
{
    size_t width = 0;
    const int cp = utf::DecodeUtf8At(reinterpret_cast<const char*>(text), rest, width);
    const bool held = cp >= 0x20 ? cp != 0xFFFE && cp != 0xFFFF : cp == '\t' || cp == '\n' || cp == '\r';
    return held ? width : 0;
}

// Appends text as XML character data, or as the value of an attribute in double quotes: & < > as
// entities, and a carriage return as a character reference, which a parser would turn into a line
// feed (in an attribute also " , tab and line feed, which it would turn into blanks). Each byte that
// is no character XML 1.0 can hold becomes the visible escape \xHH, one per byte, and a backslash
// before an x becomes \x5C: "\x" and two hex digits is always an escape, any other backslash is
// the text's own. Everything else is appended as it is.
void AppendXmlEscaped(CStrA& out, const char* text, size_t length, bool attribute)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t plain = 0; // where the run not yet appended starts
    for (size_t at = 0; at < length;) {
        // Printable ASCII other than the marked few is appended as it is, in the run.
        if (bytes[at] >= 0x20 && bytes[at] < 0x7F && std::strchr("&<>\"\\", bytes[at]) == nullptr) {
            ++at;
            continue;
        }
        const char* replacement = nullptr;
        switch (bytes[at]) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '\r':
            replacement = "&#13;";
            break;
        case '"':
            replacement = attribute ? "&quot;" : nullptr;
            break;
        case '\t':
            replacement = attribute ? "&#9;" : nullptr;
            break;
        case '\n':
            replacement = attribute ? "&#10;" : nullptr;
            break;
        case '\\':
            replacement = at + 1 < length && bytes[at + 1] == 'x' ? "\\x5C" : nullptr;
            break;
        default:
            break;
        }
        size_t width = 1;
        char escape[sizeof "\\xHH"];
        if (replacement == nullptr) {
            width = XmlCharAt(bytes + at, length - at);
            if (width == 0) {
                std::snprintf(escape, sizeof escape, "\\x%02X", bytes[at]);
                replacement = escape;
                width = 1;
            }
        }
        if (replacement != nullptr) {
            out.Append(text + plain, at - plain);
            out.Append(replacement);
            plain = at + width;
        }
        at += width;
    }
    out.Append(text + plain, length - plain);
}

void AppendXmlAttribute(CStrA& out, const char* text)
{
    AppendXmlEscaped(out, text, std::strlen(text), true);
}

// The failure of an open that found the lock held: refused, the errno of LockExclusive, is
// ETIMEDOUT when the wait gave up on a holder that left the file unchanged for the bound, and
// EWOULDBLOCK when the file system answered the waiting lock at once.
RetCodeFull LockedByAnother(RetCodeFull& rc, const CStrW& name, int refused)
{
    rc.SetSysErr(refused);
    rc.Set(O_E_SHARING_VIOLATION);
    if (refused == ETIMEDOUT) {
        rc.AddInfo("the log file stayed locked by another process that left it unchanged for %lld ms",
                   static_cast<long long>(CLogTargetFile::kLockWait.count()));
    } else {
        rc.AddInfo("the log file is locked by another process, and its file system refused to wait for the lock");
    }
    rc.AddInfoW(L"file: %ls", name.Get());
    return rc;
}

// Whether the errno of a refused lock is the file system's answer that it has no such locks, so
// that the file is written without them. Any other refusal (no descriptor, memory or thread left
// for the wait) is this process's own, on a file that others may write under the lock.
bool RefusedByFileSystem(int refused)
{
    return refused == ENOLCK || refused == EOPNOTSUPP || refused == ENOSYS || refused == EINVAL;
}

// The failure of an open whose lock this process could not wait for.
RetCodeFull NotLocked(RetCodeFull& rc, const CStrW& name, int refused)
{
    rc.SetSysErr(refused);
    rc.Set(O_E_FAILURE);
    rc.AddInfo("the log file could not be locked, so nothing was written into it");
    rc.AddInfoW(L"file: %ls", name.Get());
    return rc;
}

// Appends length bytes in one write at the end of the file, whatever its position: where the
// bytes written start, *written receiving their count (less than length after a short write, on
// a full disk), or -1 with errno set.
long long AppendAtOnce(int fd, const char* data, size_t length, size_t* written)
{
    *written = 0;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_APPEND) == -1) {
        return -1;
    }
    ssize_t put;
    do {
        put = ::write(fd, data, length);
    } while (put == -1 && errno == EINTR);
    int error = errno;
    const off_t end = put == -1 ? -1 : ::lseek(fd, 0, SEEK_CUR);
    if (put != -1 && end == -1) {
        error = errno;
    }
    // Positioned writes on an appending descriptor would append as well.
    (void)::fcntl(fd, F_SETFL, flags);
    if (end == -1) {
        errno = error;
        return -1;
    }
    *written = static_cast<size_t>(put);
    return static_cast<long long>(end) - static_cast<long long>(put);
}

// Writes all length bytes, through short writes and interruptions: 0, or the errno that stopped it.
// On a descriptor that does not block it waits until it can write, for at most bound from the last
// byte that went out: a reader that takes nothing for that long is given up, stalled is set, and
// later calls give up at once until a byte goes out again.
int WriteWhole(int fd, const char* data, size_t length, bool& stalled, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + bound;
    while (length > 0) {
        const ssize_t put = ::write(fd, data, length);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && !stalled) {
                const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                pollfd writable{fd, POLLOUT, 0};
                const int ready = rest.count() > 0 ? ::poll(&writable, 1, static_cast<int>(rest.count())) : 0;
                if (ready > 0 || (ready < 0 && errno == EINTR)) {
                    continue;
                }
                if (ready == 0) {
                    stalled = true;
                    errno = EAGAIN;
                }
            }
            return errno;
        }
        if (put == 0) {
            return EIO;
        }
        stalled = false;
        deadline = Clock::now() + bound;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return 0;
}

// Whether the length bytes at offset are text.
bool Holds(int fd, long long offset, const char* text, size_t length)
{
    std::string bytes(length, '\0');
    return offset >= 0 && ::pread(fd, bytes.data(), length, offset) == static_cast<ssize_t>(length) &&
           bytes.compare(0, length, text, length) == 0;
}

// A short append left the first written bytes of an entry at start, after the closing tag that
// ended the file: that tag moves to the end of them, blanks before it, in one write, so that the
// log stays well-formed. Nothing is moved where no closing tag stands just before them.
void CloseShortAppend(int fd, long long start, size_t written, const char* footer, size_t footerLength)
{
    const long long from = start - static_cast<long long>(footerLength);
    if (written == 0 || !Holds(fd, from, footer, footerLength)) {
        return;
    }
    std::string bytes(written, ' ');
    bytes.append(footer, footerLength);
    (void)::pwrite(fd, bytes.data(), bytes.size(), from);
}

// Overwrites length bytes at offset with blanks ending in a line feed, when they hold expected
// (null: whatever they hold).
void BlankOut(int fd, long long offset, size_t length, const char* expected)
{
    if (length == 0 || (expected != nullptr && !Holds(fd, offset, expected, length))) {
        return;
    }
    std::string bytes(length - 1, ' ');
    bytes.push_back('\n');
    (void)::pwrite(fd, bytes.data(), length, offset);
}

// "<name>.torn-<yyyymmdd>-<hhmmss>", with "-<attempt>" from the second attempt on.
CStrW SetAsideName(const CStrW& name, std::time_t now, int attempt)
{
    std::tm local{};
    char stamp[32] = "torn";
    if (::localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "torn-%Y%m%d-%H%M%S", &local);
    }
    CStrA suffix(".");
    suffix.Append(stamp);
    if (attempt > 1) {
        suffix.FormatAdd("-%d", attempt);
    }
    CStrW wide;
    CStrConv::Utf8ToUtfW(suffix, wide).ThrowIfFailed();
    return name + wide;
}

bool Reached(long long size, std::uint64_t maximum)
{
    return size >= 0 && static_cast<std::uint64_t>(size) >= maximum;
}

// Counts a running write of a target for as long as it lives.
class CRunning {
public:
    explicit CRunning(int& count) : m_count(count) { ++m_count; }
    ~CRunning() { --m_count; }
    CRunning(const CRunning&) = delete;
    CRunning& operator=(const CRunning&) = delete;

private:
    int& m_count;
};

} // namespace

// ---- every target ----

// A target's mutex and its place in the list of the process's targets, which is kept in the
// order of the records' addresses, so that every fork takes the mutexes in one order, whichever
// order the targets were made in. Made and destroyed with its target, which it never touches. In
// a forked child, the records of targets that lived on the parent's other threads stay listed for
// good (their memory on the heap is never handed out again, their targets are never destroyed),
// and the child's forks take and give back their mutexes like the others.
struct CListedTarget {
    CForkHeldMutex mutex;
    CListedTarget* next = nullptr; // guarded by the list's mutex, as are the two below
    CListedTarget* prev = nullptr;
};

namespace {

// Taken by a fork before the targets' mutexes and held until they are given back.
constinit CForkHeldMutex listMutex;
constinit CListedTarget* listed = nullptr;
// Set while a fork holds the targets' mutexes, in the parent until it gives them back.
constinit std::atomic<bool> forking{false};

} // namespace

FLogTarget::FLogTarget(int enabled) : m_enabled(enabled), m_listed(new CListedTarget)
{
    (void)forks::Registered();
    const std::lock_guard<CForkHeldMutex> lock(listMutex);
    CListedTarget* before = nullptr;
    CListedTarget* after = listed;
    while (after != nullptr && std::less<CListedTarget*>()(after, m_listed)) {
        before = after;
        after = after->next;
    }
    m_listed->prev = before;
    m_listed->next = after;
    (before != nullptr ? before->next : listed) = m_listed;
    if (after != nullptr) {
        after->prev = m_listed;
    }
}

FLogTarget::~FLogTarget()
{
    {
        const std::lock_guard<CForkHeldMutex> lock(listMutex);
        (m_listed->prev != nullptr ? m_listed->prev->next : listed) = m_listed->next;
        if (m_listed->next != nullptr) {
            m_listed->next->prev = m_listed->prev;
        }
    }
    delete m_listed;
}

CForkHeldMutex& FLogTarget::ForkHeldMutex()
{
    // A write that this thread re-enters (a signal handler's, say) passes the mutex that its outer
    // write holds, for which the fork waits.
    if (forking.load(std::memory_order_relaxed) && !m_listed->mutex.HeldHere()) {
        // The fork holds the list's mutex; the forking thread passes it.
        const std::lock_guard<CForkHeldMutex> lock(listMutex);
    }
    return m_listed->mutex;
}

void forks::TakeTargets() noexcept
{
    listMutex.TakeForFork();
    forking.store(true, std::memory_order_relaxed);
    for (CListedTarget* target = listed; target != nullptr; target = target->next) {
        target->mutex.TakeForFork();
    }
}

// In the parent and in the child alike. A target listed meanwhile, by a fork handler of the
// host's, was not taken: giving it back leaves it as it is.
void forks::GiveTargetsBack() noexcept
{
    for (CListedTarget* target = listed; target != nullptr; target = target->next) {
        target->mutex.GiveBackAfterFork();
    }
    forking.store(false, std::memory_order_relaxed);
    listMutex.GiveBackAfterFork();
}

// ---- the file targets ----

namespace {

// Held only while the name of a file target changes, and by a fork, so that a child never finds
// a name half changed.
constinit CForkHeldMutex namesMutex;

} // namespace

void forks::TakeNames() noexcept
{
    namesMutex.TakeForFork();
}

void forks::GiveNamesBack() noexcept
{
    namesMutex.GiveBackAfterFork();
}

CLogTargetFile::CLogTargetFile(int enabled, const char* suffix, int access, CFrameNames names)
    : FLogTarget(enabled), m_suffix(suffix), m_access(access), m_names(names)
{
}

// In a forked child the object is begun anew first, so that what the parent left there (the
// scratch text) is never destroyed.
CLogTargetFile::~CLogTargetFile()
{
    (void)Mutex();
}

// The fork held the mutex, and gave it back in the child: no thread of the parent was amid a
// write. What a write leaves is begun anew all the same, the old copies left as they are.
CForkHeldMutex& CLogTargetFile::Mutex()
{
    m_forkFresh.BeginAnewIfForked([this] {
        ::new (&m_scratch) CStrA();
        m_depth = 0;
        m_locked = false;
        m_fresh = false;
    });
    return ForkHeldMutex();
}

void CLogTargetFile::SetLogPath(const CStrW& directory)
{
    CreateLogFileName(directory);
}

void CLogTargetFile::CreateLogFileName(const CStrW& path)
{
    // Made before the target's and the name's mutexes are taken, which a fork takes, so that no
    // fork waits behind the expansion (which may look up a user's home folder).
    CStrW name = FileNameIn(path, m_suffix);
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    const std::lock_guard<CForkHeldMutex> names(namesMutex);
    m_fileName <<= name;
}

CStrW CLogTargetFile::GetLogFileName()
{
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    return m_fileName;
}

CStrW CLogTargetFile::GetBackupLogFileName()
{
    return m_fileName + L".bak";
}

RetCodeFull CLogTargetFile::Write(CLogMsg& message)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(m_names.write, rc);
    if (Enabled().load(std::memory_order_relaxed) == 0) {
        rc = O_S_FALSE;
        return rc;
    }
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    const CRunning running(m_depth);
    // Built before the file is locked, so that the lock covers only the writes; taken out of
    // m_scratch, which the build and system records below are built in.
    CStrA entry;
    entry <<= GetLogMsg(message);
    CFile file;
    rc = Open(file);
    if (rc.Failed()) {
        if (file.IsOpen()) {
            Close(file);
        }
        rc.Set(O_E_FAILURE);
        rc.AddInfo("Log file open error");
        return rc;
    }
    if (!m_locked && AppendsWithoutLock()) {
        rc = AppendWithoutLock(file, entry, m_fresh);
        Close(file);
        return rc;
    }
    if (BuildInfoFlag() == 0) {
        BuildInfoFlag() = WriteBuildInfo(file).Succeeded() ? 1 : 0;
    }
    rc = file.Write(entry.GetBlob());
    FinishEntry(file);
    Close(file);
    return rc;
}

RetCodeFull CLogTargetFile::Open(CFile& file)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(m_names.open, rc);
    bool fresh = false;
    bool locked = false;
    rc = OpenLocked(file, fresh, locked);
    if (rc.Failed()) {
        return rc;
    }
    if (!locked && AppendsWithoutLock()) {
        m_fresh = fresh;
        return rc;
    }
    if (fresh) {
        StartNewFile(file);
        return rc;
    }
    long long position = 0;
    rc = FindEntryEnd(file, &position, rc, locked);
    // Without the lock another process may be writing the file: it is never moved.
    if (locked && rc.Succeeded() && position == kSetAside) {
        rc = SetAsideLogFile(file);
        BuildInfoFlag() = 0;
    } else if (locked && rc.Succeeded() && Reached(position, MaxLogSizeBytes().load(std::memory_order_relaxed))) {
        rc = BackupLogFile(file);
        BuildInfoFlag() = 0;
    }
    return rc;
}

RetCodeFull CLogTargetFile::OpenLocked(CFile& file, bool& fresh, bool& locked)
{
    RetCodeFull rc;
    for (;;) {
        // Only a regular file is a log file: a FIFO, a socket or a device at the name (or where a
        // link there leads) is refused without waiting on it, so that no write blocks or vanishes.
        rc = file.OpenPlaced(m_fileName, m_access, 3, 3, 0600);
        if (rc == O_E_NOT_FOUND) { // the directory is missing
            long separator = m_fileName.ReverseFind(utils::CFsUtilsBase::GetPathSeparator(), static_cast<size_t>(-1));
            if (separator >= 0) {
                rc = CFile::CreateDirectoryRecursive(m_fileName.SubStrIdx(0, static_cast<size_t>(separator)), 1);
                if (rc.Succeeded()) {
                    rc = file.OpenPlaced(m_fileName, m_access, 3, 3, 0600);
                }
            }
        }
        if (rc.Failed()) {
            return rc;
        }
        if (m_depth > 1) {
            locked = m_locked; // the outer write of this thread holds it, or goes without it
            break;
        }
        const int refused = file.LockExclusive(kLockWait);
        if (refused == ETIMEDOUT || refused == EWOULDBLOCK) {
            // Nothing is written where the holder will write when it goes on.
            return LockedByAnother(rc, m_fileName, refused);
        }
        if (refused != 0 && !RefusedByFileSystem(refused)) {
            // The file system grants the lock (others write under it), but this process could
            // not wait for it: a write without it could land where the holder writes.
            return NotLocked(rc, m_fileName, refused);
        }
        locked = refused == 0;
        m_locked = locked;
        // Before the lock was ours, another process may have moved the file to its backup: only
        // the file at the name is ever written or rotated, so the name is opened again. That
        // other process went on, so this is no wait on a stopped one.
        if (!locked || file.IsAt(m_fileName)) {
            break;
        }
        Close(file);
    }
    fresh = file.GetSize() == 0;
    return rc;
}

RetCodeFull CLogTargetFile::Close(CFile& file)
{
    // Let go before the close: a copy of the descriptor in a child forked meanwhile would keep it.
    (void)file.Unlock();
    return file.Close();
}

RetCodeFull CLogTargetFile::BackupLogFile(CFile& file)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(m_names.backup, rc);
    rc = MoveAway(file, GetBackupLogFileName(), 1);
    return rc;
}

RetCodeFull CLogTargetFile::SetAsideLogFile(CFile& file)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogTargetFile::SetAsideLogFile", rc);
    const std::time_t now = std::time(nullptr);
    // A bound only against a folder that answers every name as taken.
    constexpr int kAttempts = 1000;
    for (int attempt = 1;; ++attempt) {
        rc = MoveAway(file, SetAsideName(m_fileName, now, attempt), 0);
        if (rc != O_E_NAME_EXISTS || attempt == kAttempts) {
            return rc;
        }
    }
}

RetCodeFull CLogTargetFile::MoveAway(CFile& file, const CStrW& to, int overwrite)
{
    RetCodeFull rc;
    // Moved while the lock is held, so that the file that goes is the one found full or torn,
    // never one that another process started meanwhile.
    rc = CFile::Move(m_fileName, to, overwrite);
    if (rc == O_E_NAME_EXISTS) {
        return rc; // the file stays open and locked for the next name
    }
    Close(file);
    if (rc.Failed()) {
        return rc;
    }
    bool fresh = false;
    bool locked = false;
    rc = OpenLocked(file, fresh, locked);
    if (rc.Failed()) {
        return rc;
    }
    if (fresh) {
        StartNewFile(file);
        return rc;
    }
    // Another process has started the new file already.
    long long position = 0;
    rc = FindEntryEnd(file, &position, rc, locked);
    return rc;
}

// ---- text file ----

std::atomic<int>& CLogTargetTextFile::BuildInfoWritten()
{
    static constinit std::atomic<int> written{0};
    return written;
}

RetCodeFull CLogTargetTextFile::StartNewFile(CFile& file)
{
    WriteUTF8FileBOM(file);
    WriteSystemInfo(file);
    BuildInfoWritten() = 0;
    return O_S_OK;
}

RetCodeFull CLogTargetTextFile::FindEntryEnd(CFile& file, long long* position, const RetCodeFull& opened,
                                             bool /*locked*/)
{
    // Opened for appending: every entry goes to the end.
    *position = file.GetSize();
    return opened;
}

RetCodeFull CLogTargetTextFile::WriteUTF8FileBOM(CFile& file)
{
    return file.BinaryWrite(kUtf8Bom, sizeof kUtf8Bom, nullptr);
}

RetCodeFull CLogTargetTextFile::WriteSystemInfo(CFile& file)
{
    CSystemFacts facts;
    m_scratch.Format("PROGRAM_MODULE=%s\tSYSTEM_VERSION=%s %s\tCPU_COUNT=%u\tLOGICAL_CPUs=%u\tCPU_CORES=%u",
                     CLogInfo::GetProgModuleName(), facts.version.Get(), facts.banner.Get(), facts.cpus, facts.logical,
                     facts.cores);
    return WriteText(file, m_scratch);
}

RetCodeFull CLogTargetTextFile::WriteBuildInfo(CFile& file)
{
    m_scratch.Format("\n==========\nBUILD %s %s\t%s\n", kBuildDate, kBuildTime, CLogInfo::GetProgModuleName());
    return WriteText(file, m_scratch);
}

void CLogTargetTextFile::CreateLogHeader(CLogMsg& message)
{
    FormatTextHeader(m_scratch, message);
}

CStrA& CLogTargetTextFile::GetLogMsg(CLogMsg& message)
{
    CreateLogHeader(message);
    AppendMessageText(m_scratch, message);
    m_scratch.Append(kSeparator);
    return m_scratch;
}

// ---- XML file ----

std::atomic<int>& CLogTargetXmlFile::BuildInfoWritten()
{
    static constinit std::atomic<int> written{0};
    return written;
}

RetCodeFull CLogTargetXmlFile::StartNewFile(CFile& file)
{
    WriteXmlHeader(file);
    WriteSystemInfo(file);
    BuildInfoWritten() = 0;
    return O_S_OK;
}

RetCodeFull CLogTargetXmlFile::FindEntryEnd(CFile& file, long long* position, const RetCodeFull& /*opened*/,
                                            bool locked)
{
    return SeekToEntryEnd(file, position, locked);
}

std::atomic<long long>& CLogTargetXmlFile::stTornTailSearchBytes()
{
    static constinit std::atomic<long long> bytes{kTornTailSearchBytes};
    return bytes;
}

RetCodeFull CLogTargetXmlFile::SeekToEntryEnd(CFile& file, long long* position, bool locked)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogTargetXmlFile::SeekToEntryEnd", rc);
    constexpr int kFooterLength = static_cast<int>(sizeof kXmlFooter - 1);
    // From the 64-bit size: the file's int position cannot tell sizes from 2 GiB on.
    const long long size = file.GetSize();
    *position = size;
    if (size >= kFooterLength && file.Seek(-kFooterLength, SeekEnd).Succeeded()) {
        char tail[kFooterLength] = {};
        if (ReadFully(file, tail, sizeof tail) == sizeof tail && std::memcmp(tail, kXmlFooter, sizeof tail) == 0) {
            rc = file.Seek(-kFooterLength, SeekEnd);
            *position = size - kFooterLength;
            return rc;
        }
    }
    // Without its closing tag the file was left by a writer that ended inside its entry: it is
    // cut back to the end of its last complete element, so that it is whole again. Without the
    // lock that writer may still be at it, so the entry only goes to the end.
    const long long whole = locked ? WholeLength(file, size) : -1;
    if (whole == kSetAside) {
        *position = kSetAside;
        rc = file.Seek(0, SeekEnd); // an entry written here all the same goes to the end
        return rc;
    }
    if (whole >= 0 && whole < size && size - whole <= std::numeric_limits<int>::max()) {
        rc = file.Seek(static_cast<int>(whole - size), SeekEnd);
        if (rc.Succeeded()) {
            rc = file.Truncate();
        }
        if (rc.Failed()) {
            return rc;
        }
        if (whole == 0) {
            StartNewFile(file);
        }
        *position = file.GetSize();
        return rc;
    }
    rc = file.Seek(0, SeekEnd);
    return rc;
}

long long CLogTargetXmlFile::WholeLength(CFile& file, long long size)
{
    constexpr size_t kHeaderLength = sizeof kXmlHeader - 1;
    char head[kHeaderLength] = {};
    if (file.Seek(0, SeekBegin).Failed()) {
        return -1;
    }
    const size_t headLength = ReadFully(file, head, sizeof head);
    if (headLength < kHeaderLength) {
        // A header that was cut while it was written: the file starts anew.
        return size == static_cast<long long>(headLength) && std::memcmp(head, kXmlHeader, headLength) == 0 ? 0 : -1;
    }
    if (std::memcmp(head, kXmlHeader, kHeaderLength) != 0) {
        return -1; // not a log of ours: it is written on at its end, as it is
    }
    // Only a bounded length is read, in large blocks from the end, so that the lock is held
    // briefly whatever the size of the torn rest.
    const long long searched = std::max(stTornTailSearchBytes().load(std::memory_order_relaxed), 0LL);
    const long long floor = std::max(size - searched, static_cast<long long>(kHeaderLength));
    if (size - floor > std::numeric_limits<int>::max()) {
        return -1;
    }
    std::vector<char> buffer;
    for (long long to = size; to > floor;) {
        const long long from = std::max(to - static_cast<long long>(kSearchBlock), floor);
        // The block reaches into the one after it, so that no end is split between two reads.
        const long long stop = std::min(size, to + static_cast<long long>(sizeof kXmlEndTag - 2));
        if (file.Seek(static_cast<int>(from - size), SeekEnd).Failed()) {
            return -1;
        }
        buffer.resize(static_cast<size_t>(stop - from));
        if (ReadFully(file, buffer.data(), buffer.size()) != buffer.size()) {
            return -1;
        }
        const size_t end = LastElementEnd(buffer.data(), buffer.size());
        if (end != 0) {
            return from + static_cast<long long>(end);
        }
        to = from;
    }
    return floor == static_cast<long long>(kHeaderLength) ? floor : kSetAside;
}

RetCodeFull CLogTargetXmlFile::WriteXmlHeader(CFile& file)
{
    return WriteText(file, kXmlHeader);
}

RetCodeFull CLogTargetXmlFile::WriteXmlFooter(CFile& file)
{
    return WriteText(file, kXmlFooter);
}

const CStrA& CLogTargetXmlFile::FormatSystemInfo()
{
    CSystemFacts facts;
    m_scratch = "<info program_module=\"";
    AppendXmlAttribute(m_scratch, CLogInfo::GetProgModuleName());
    m_scratch.Append("\" system_version=\"");
    AppendXmlAttribute(m_scratch, facts.version.Get());
    m_scratch.Append(" ");
    AppendXmlAttribute(m_scratch, facts.banner.Get());
    m_scratch.FormatAdd("\" cpu_count=\"%u\" logical_cpus=\"%u\" cpu_cores=\"%u\"/>\n", facts.cpus, facts.logical,
                        facts.cores);
    return m_scratch;
}

const CStrA& CLogTargetXmlFile::FormatBuildInfo()
{
    m_scratch.Format("<build date=\"%s\" time=\"%s\"/>\n", kBuildDate, kBuildTime);
    return m_scratch;
}

RetCodeFull CLogTargetXmlFile::WriteSystemInfo(CFile& file)
{
    return WriteText(file, FormatSystemInfo());
}

RetCodeFull CLogTargetXmlFile::WriteBuildInfo(CFile& file)
{
    return WriteText(file, FormatBuildInfo());
}

RetCodeFull CLogTargetXmlFile::AppendWithoutLock(CFile& file, const CStrA& entry, bool fresh)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogTargetXmlFile::AppendWithoutLock", rc);
    constexpr size_t kHeaderLength = sizeof kXmlHeader - 1;
    constexpr size_t kFooterLength = sizeof kXmlFooter - 1;
    // One write puts all of it at the end, where no other writer writes: a new file's first
    // lines, the build record, the entry and a closing tag.
    CStrA all;
    if (fresh) {
        all.Append(kXmlHeader);
        all.Append(FormatSystemInfo());
        BuildInfoWritten() = 0;
    }
    const bool withBuild = BuildInfoWritten() == 0;
    if (withBuild) {
        all.Append(FormatBuildInfo());
    }
    all.Append(entry);
    all.Append(kXmlFooter);
    const int fd = file.Descriptor();
    size_t written = 0;
    const long long start = AppendAtOnce(fd, all.Get(), all.Length(), &written);
    if (start < 0 || written != all.Length()) {
        // A short write counts as a failure: the disk is full.
        const int error = start < 0 ? errno : ENOSPC;
        if (start >= 0) {
            CloseShortAppend(fd, start, written, kXmlFooter, kFooterLength);
        }
        rc.SetSysErr(error);
        rc.Set(O_E_FAILURE);
        rc.AddInfo("the entry could not be appended to the log file");
        return rc;
    }
    if (withBuild) {
        BuildInfoWritten() = 1;
    }
    // Another writer started the file first: these first lines may stand only at its start.
    if (fresh && start > 0) {
        BlankOut(fd, start, kHeaderLength, nullptr);
    }
    // The closing tag just before is the one that the writer of the entry before appended, which
    // writes nothing more: blanked, it leaves the file well-formed.
    if (start >= static_cast<long long>(kFooterLength)) {
        BlankOut(fd, start - static_cast<long long>(kFooterLength), kFooterLength, kXmlFooter);
    }
    return rc;
}

// Every name in it may come from outside (the program's file name above all), so each is escaped.
void CLogTargetXmlFile::CreateLogHeader(CLogMsg& message)
{
    const CLogMsg::CLogMsgHdr& hdr = message.Hdr();
    CUptime up(hdr.tick);
    m_scratch.Format("<log sev=\"%s\" mod=\"", CLogSeverity::SeverityA(hdr.severity));
    AppendXmlAttribute(m_scratch, CLogInfo::GetProgModuleName());
    m_scratch.FormatAdd("\" time=\"%04d/%02d/%02d %02d:%02d:%02d\" upt=\"%02d:%02d:%02d,%03d.%03d.%03d\" pfn=\"",
                        hdr.time.GetYear(), hdr.time.GetMonth(), hdr.time.GetDay(), hdr.time.GetHour(),
                        hdr.time.GetMinute(), hdr.time.GetSecond(), up.hours, up.minutes, up.seconds, up.ms, up.us,
                        up.ns);
    AppendXmlAttribute(m_scratch, hdr.image.IsEmpty() ? "?" : hdr.image.Get());
    m_scratch.FormatAdd("\" pid=\"%d\" tid=\"%d\" eip=\"0x%08x\" func=\"", hdr.pid, ThreadNumber(hdr.thread),
                        static_cast<unsigned>(hdr.eip));
    AppendXmlAttribute(m_scratch, message.GetLogInfo()->GetNamespaceName().Get());
    m_scratch.Append("::");
    AppendXmlAttribute(m_scratch, message.GetFunction() != nullptr ? message.GetFunction() : "?");
    m_scratch.Append("\">\n ");
}

CStrA& CLogTargetXmlFile::GetLogMsg(CLogMsg& message)
{
    CreateLogHeader(message);
    const size_t textStart = m_scratch.Length();
    AppendMessageText(m_scratch, message);
    ReplaceXmlSpecialCharsA(m_scratch, textStart, m_scratch.Length());
    m_scratch.Append(kXmlEndTag);
    return m_scratch;
}

void CLogTargetXmlFile::ReplaceXmlSpecialCharsA(CStrA& text, size_t from, size_t to)
{
    if (to > text.Length()) {
        to = text.Length();
    }
    if (from >= to) {
        return;
    }
    CStrA escaped;
    escaped.EnsureCapacity(text.Length() + (to - from) / 8 + 16);
    escaped.Append(text.Get(), from);
    AppendXmlEscaped(escaped, text.Get() + from, to - from, false);
    escaped.Append(text.Get() + to, text.Length() - to);
    text <<= escaped;
}

// ---- standard output ----

// As for the file targets.
CForkHeldMutex& CLogTargetDebug::Mutex()
{
    m_forkFresh.BeginAnewIfForked([this] {
        ::new (&m_scratch) CStrA();
        m_stalled = false;
    });
    return ForkHeldMutex();
}

CLogTargetDebug::~CLogTargetDebug()
{
    (void)Mutex();
}

std::atomic<bool>& CLogTargetDebug::stForbidden()
{
    static constinit std::atomic<bool> forbidden{false};
    return forbidden;
}

RetCodeFull CLogTargetDebug::Write(CLogMsg& message)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogTargetDebug::Write", rc);
    if (Enabled().load(std::memory_order_relaxed) == 0 || IsForbidden()) {
        rc = O_S_FALSE;
        return rc;
    }
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    const CStrA& entry = GetLogMsg(message);
    // What the program printed before goes out first, and then the entry straight to the
    // descriptor, so that no entry ever waits in the C library's buffer: a child that another
    // thread forks meanwhile would print a copy of it there again, at its next flush or its exit.
    std::fflush(stdout);
    const int error = WriteWhole(STDOUT_FILENO, entry.Get(), entry.Length(), m_stalled, kStallWait);
    if (error != 0) {
        rc.SetSysErr(error);
        rc.Set(O_E_FAILURE);
        rc.AddInfo("the entry could not be written to standard output");
    }
    return rc;
}

void CLogTargetDebug::CreateLogHeader(CLogMsg& message)
{
    FormatTextHeader(m_scratch, message);
}

CStrA& CLogTargetDebug::GetLogMsg(CLogMsg& message)
{
    CreateLogHeader(message);
    AppendMessageText(m_scratch, message);
    m_scratch.Append(kSeparator);
    return m_scratch;
}

// ---- the fixed set ----

// Each is first made under the library lock, which a fork takes: a child never finds one half made.

CLogTargetTextFile& CLogTargets::GetLogTargetTextFile()
{
    static constinit std::atomic<CLogTargetTextFile*> made{nullptr};
    return COplLibrary::MadeOnce(made, []() -> CLogTargetTextFile& {
        static CLogStaticHolderT<CLogTargetTextFile> holder;
        return holder.object;
    });
}

CLogTargetXmlFile& CLogTargets::GetLogTargetXmlFile()
{
    static constinit std::atomic<CLogTargetXmlFile*> made{nullptr};
    return COplLibrary::MadeOnce(made, []() -> CLogTargetXmlFile& {
        static CLogStaticHolderT<CLogTargetXmlFile> holder;
        return holder.object;
    });
}

CLogTargetDebug& CLogTargets::GetLogTargetDebug()
{
    static constinit std::atomic<CLogTargetDebug*> made{nullptr};
    return COplLibrary::MadeOnce(made, []() -> CLogTargetDebug& {
        static CLogStaticHolderT<CLogTargetDebug> holder;
        return holder.object;
    });
}

FLogTarget* CLogTargets::GetNextTarget(FLogTarget* current)
{
    if (current == nullptr) {
        return &GetLogTargetTextFile();
    }
    if (current == &GetLogTargetTextFile()) {
        return &GetLogTargetXmlFile();
    }
    if (current == &GetLogTargetXmlFile()) {
        return &GetLogTargetDebug();
    }
    return nullptr;
}

bool CLogTargets::Enabled()
{
    if (CLogShutdown::IsShutDown()) {
        return false;
    }
    for (FLogTarget* target = GetNextTarget(nullptr); target != nullptr; target = GetNextTarget(target)) {
        if (target->Enabled().load(std::memory_order_relaxed) != 0 && target->WriteAttempt()) {
            return true;
        }
    }
    return false;
}

bool CLogTargets::WriteAttempt()
{
    if (CLogShutdown::IsShutDown()) {
        return false;
    }
    bool wanted = false;
    for (FLogTarget* target = GetNextTarget(nullptr); target != nullptr; target = GetNextTarget(target)) {
        wanted = target->WriteAttempt() || wanted;
    }
    return wanted;
}

RetCodeFull CLogTargets::Write(CLogMsg& message)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogTargets::Write", rc);
    if (CLogShutdown::IsShutDown()) {
        rc = O_S_FALSE;
        return rc;
    }
    for (FLogTarget* target = GetNextTarget(nullptr); target != nullptr; target = GetNextTarget(target)) {
        if (target->Enabled().load(std::memory_order_relaxed) == 0 || !target->WriteAttempt()) {
            continue;
        }
        RetCodeFull written = target->Write(message);
        if (written.Failed()) {
            rc = written;
            rc.AddInfo("%s", target->MyName());
        }
    }
    return rc;
}

} // namespace opl::system::log
