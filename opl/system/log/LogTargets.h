#pragma once
// The three log targets in their fixed order, text file, XML file and standard output, reached
// only through CLogTargets. A file target opens, writes and closes its file for every message, so
// a log file that is deleted or moved is simply started anew.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "opl/errinfo/RetCode.h"
#include "opl/system/io/File.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/log/ForkFresh.h"
#include "opl/system/log/LogMsg.h"
#include "opl/types/Str.h"

namespace opl::system::log {

// A target's record in the process's list of targets, which the fork handlers walk
// (LogTargets.cpp).
struct CListedTarget;

// The enabled flag and the maximum size are set by the configuration without the target's lock;
// a write sees either the old or the new value. From its construction to its destruction a target
// is listed for the fork handlers: a fork holds its mutex (ForkHeldMutex()), so that no thread
// other than the forking one is amid a write of it at the fork, nor waits under it for a lock
// that the fork holds, and a fork handler of the host's that logs on the forking thread passes
// it; the parent and the child give it back. The mutex and the target's place in the list live
// on the heap, apart from the target: a forked child walks the list, and the memory of a target
// that lived on another thread of the parent may be a thread's stack there.
class FLogTarget {
public:
    std::atomic<int>& Enabled() { return m_enabled; }
    std::atomic<std::uint64_t>& MaxLogSizeBytes() { return m_maxLogSizeBytes; }

    virtual const char* MyName() = 0;
    virtual bool WriteAttempt() = 0;
    virtual RetCodeFull Write(CLogMsg& message) = 0;
    virtual void SetLogPath(const CStrW& directory) = 0;

    static constexpr std::uint64_t kDefaultMaxLogSizeBytes = 0xFA000; // 1,024,000

protected:
    explicit FLogTarget(int enabled);
    ~FLogTarget();
    FLogTarget(const FLogTarget&) = delete;
    FLogTarget& operator=(const FLogTarget&) = delete;

    // The target's mutex. While a fork takes the targets' mutexes, a use waits here for the fork
    // to end instead of taking this one again first, so that writers that follow one another
    // closely do not keep the fork waiting; a write that its thread re-enters passes, as its
    // outer write holds the mutex. No code holds it while it takes another target's mutex, nor
    // forks.
    CForkHeldMutex& ForkHeldMutex();

private:
    std::atomic<int> m_enabled;
    std::atomic<std::uint64_t> m_maxLogSizeBytes{kDefaultMaxLogSizeBytes};
    CListedTarget* const m_listed;
};

// What the text and the XML file targets share: the file "opl_<module><suffix>", opened,
// written and closed for every message, and moved to "<file>.bak" once it reached the maximum
// size. Several processes may log into one file: from the open to the close it is locked
// against them (flock), so that entries and rotations never mix. A write waits for another
// process's lock in the kernel's queue for as long as the file changes, so that no entry is lost
// while the holder goes on; once the file has not changed for kLockWait, the holder is taken as
// stopped or hung, that entry is lost and the write fails as when the file cannot be opened. The
// entry is built before the lock is taken, so that the lock covers only the writes. Where the
// file system refuses the lock, the file is written without it, and then only appended to: never
// cut or rotated. m_scratch, m_fileName, m_depth, m_locked and m_fresh are guarded by Mutex();
// the class's build-information flag, which all its targets share, is atomic. m_fileName is
// changed under the process's name mutex too, which a fork takes. A forked child can write at
// once: a fork holds the mutex, the scratch text and the write count are begun anew at the
// target's first use there, or before it is destroyed there, and the name is whole.
class CLogTargetFile : public FLogTarget {
public:
    bool WriteAttempt() override { return true; }
    RetCodeFull Write(CLogMsg& message) override;
    void SetLogPath(const CStrW& directory) override;

    void CreateLogFileName(const CStrW& path);
    RetCodeFull Open(io::CFile& file);
    RetCodeFull Close(io::CFile& file);
    RetCodeFull BackupLogFile(io::CFile& file);
    CStrW GetBackupLogFileName();
    CStrW GetLogFileName();
    // Moves a file that cannot be made whole to a name of its own beside it,
    // "<file>.torn-<yyyymmdd>-<hhmmss>" in local time ("-2", "-3", ... added when that is taken),
    // which replaces nothing, and starts a new file.
    RetCodeFull SetAsideLogFile(io::CFile& file);

    // How long a write waits for the lock that another process holds on the file while the
    // file does not change.
    static constexpr std::chrono::milliseconds kLockWait{1500};
    // The position of FindEntryEnd for a file that is moved to its backup as it is before the
    // next entry is written, so that the name holds a whole log again.
    static constexpr long long kSetAside = -2;

    virtual RetCodeFull WriteBuildInfo(io::CFile& file) = 0;
    virtual RetCodeFull WriteSystemInfo(io::CFile& file) = 0;
    virtual CStrA& GetLogMsg(CLogMsg& message) = 0;
    virtual void CreateLogHeader(CLogMsg& message) = 0;

protected:
    // The names of Write, Open and BackupLogFile in the error information.
    struct CFrameNames {
        const char* write;
        const char* open;
        const char* backup;
    };

    // access: the access mode of io::CFile::Open for the file.
    CLogTargetFile(int enabled, const char* suffix, int access, CFrameNames names);
    ~CLogTargetFile();

    // The flag of the derived class: the build information is in the current file.
    virtual std::atomic<int>& BuildInfoFlag() = 0;
    // The first lines of a new or emptied file.
    virtual RetCodeFull StartNewFile(io::CFile& file) = 0;
    // Of an existing file just opened (opened: that result): *position receives where the next
    // entry starts, which decides the rotation, or kSetAside. locked: the file's lock is held, so
    // that it may be cut or set aside; without it, the entry is only appended.
    virtual RetCodeFull FindEntryEnd(io::CFile& file, long long* position, const RetCodeFull& opened, bool locked) = 0;
    // Written after each entry.
    virtual void FinishEntry(io::CFile& /*file*/) {}
    // Whether a write without the lock goes through AppendWithoutLock: Open then leaves the file
    // as it found it, and the entry's write makes all of it.
    virtual bool AppendsWithoutLock() const { return false; }
    // Without the lock: writes the entry, and a new file's first lines where fresh, so that no
    // other writer can write over them.
    virtual RetCodeFull AppendWithoutLock(io::CFile& /*file*/, const CStrA& /*entry*/, bool /*fresh*/)
    {
        return O_S_OK;
    }

    // The mutex, with what it guards begun anew first in a forked child.
    CForkHeldMutex& Mutex();

    CStrA m_scratch;
    CStrW m_fileName;

private:
    // Opens the file, creating it and its directory where they are missing, and holds the lock
    // of the file that the name leads to; fresh tells that the file is empty, so that it is
    // started anew (an empty file holds no header yet), and locked that the lock is held (false
    // where the file system refuses it).
    RetCodeFull OpenLocked(io::CFile& file, bool& fresh, bool& locked);
    // Moves the file at the name to to (replacing what is there where overwrite is 1), then
    // opens the file at the name anew.
    RetCodeFull MoveAway(io::CFile& file, const CStrW& to, int overwrite);

    // Writes of this target running on this thread: one that a write re-enters takes no lock of
    // its own, the outer one holds it.
    int m_depth = 0;
    // The outer write holds the file's lock.
    bool m_locked = false;
    // Without the lock: the file was empty at the open.
    bool m_fresh = false;
    CForkFresh m_forkFresh;
    const char* const m_suffix;
    const int m_access;
    const CFrameNames m_names;
};

// The UTF-8 text file "opl_<module>.log".
class CLogTargetTextFile : public CLogTargetFile {
public:
    CLogTargetTextFile()
        : CLogTargetFile(1, ".log", 4,
                         {"CLogTargetTextFile::Write", "CLogTargetTextFile::Open", "CLogTargetTextFile::BackupLogFile"})
    {
    }

    const char* MyName() override { return "TextFile"; }

    RetCodeFull WriteBuildInfo(io::CFile& file) override;
    RetCodeFull WriteSystemInfo(io::CFile& file) override;
    RetCodeFull WriteUTF8FileBOM(io::CFile& file);
    CStrA& GetLogMsg(CLogMsg& message) override;
    void CreateLogHeader(CLogMsg& message) override;
    static std::atomic<int>& BuildInfoWritten();

private:
    std::atomic<int>& BuildInfoFlag() override { return BuildInfoWritten(); }
    RetCodeFull StartNewFile(io::CFile& file) override;
    RetCodeFull FindEntryEnd(io::CFile& file, long long* position, const RetCodeFull& opened, bool locked) override;
};

// The XML file "opl_<module>.log.xml", always ending with the closing tag. It is opened
// read-write (not write-only), so that the end of an existing file can be checked. Without the
// lock, each entry is appended in one write together with a closing tag, which the next entry
// blanks out: whatever the number of writers, no entry is written over, and the log of a single
// writer stays well-formed.
class CLogTargetXmlFile : public CLogTargetFile {
public:
    CLogTargetXmlFile()
        : CLogTargetFile(0, ".log.xml", 3,
                         {"CLogTargetXmlFile::Write", "CLogTargetXmlFile::Open", "CLogTargetXmlFile::BackupLogFile"})
    {
    }

    const char* MyName() override { return "XmlFile"; }

    RetCodeFull WriteBuildInfo(io::CFile& file) override;
    RetCodeFull WriteSystemInfo(io::CFile& file) override;
    RetCodeFull WriteXmlHeader(io::CFile& file);
    RetCodeFull WriteXmlFooter(io::CFile& file);
    CStrA& GetLogMsg(CLogMsg& message) override;
    void CreateLogHeader(CLogMsg& message) override;
    // Escapes [from, to) as character data: & < > as entities, a carriage return as a character
    // reference, each byte that is no character XML 1.0 can hold (a control character other than
    // tab and line feed, U+FFFE, U+FFFF, a byte that is not UTF-8) as "\xHH", one per byte, and a
    // backslash before an x as "\x5C"; the range grows with every replacement.
    static void ReplaceXmlSpecialCharsA(CStrA& text, size_t from, size_t to);
    static std::atomic<int>& BuildInfoWritten();

    static constexpr char kXmlHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<?xml-stylesheet "
                                         "type=\"text/xsl\" href=\"oplog.xsl\"?>\n<oplog>\n";
    static constexpr char kXmlFooter[] = "</oplog>\n";

    // How far back from its end a torn file is searched for its last complete element, so that
    // the search holds the lock only briefly: a file torn farther back is set aside.
    static constexpr long long kTornTailSearchBytes = 8 << 20;
    // The length searched, kTornTailSearchBytes unless a test sets another.
    static std::atomic<long long>& stTornTailSearchBytes();
    // The search reads back in blocks of this size.
    static constexpr size_t kSearchBlock = 1 << 20;

private:
    std::atomic<int>& BuildInfoFlag() override { return BuildInfoWritten(); }
    RetCodeFull StartNewFile(io::CFile& file) override;
    RetCodeFull FindEntryEnd(io::CFile& file, long long* position, const RetCodeFull& opened, bool locked) override;
    void FinishEntry(io::CFile& file) override { WriteXmlFooter(file); }
    bool AppendsWithoutLock() const override { return true; }
    RetCodeFull AppendWithoutLock(io::CFile& file, const CStrA& entry, bool fresh) override;
    // Moves to the closing tag when the file really ends with it. Under the lock, a log of ours
    // without it is first cut back to its last complete element (or started anew when its
    // header was cut), or set aside when that element lies farther back than the search goes;
    // anything else is written on at its end. position receives where the next entry starts, or
    // kSetAside.
    RetCodeFull SeekToEntryEnd(io::CFile& file, long long* position, bool locked);
    // The records of WriteSystemInfo and WriteBuildInfo, formatted in m_scratch.
    const CStrA& FormatSystemInfo();
    const CStrA& FormatBuildInfo();
    // Of a file of size bytes that does not end with the closing tag: the length of its whole
    // part, which ends with an element, 0 for a cut header, kSetAside when no element ends in
    // the length searched, or -1 for a file that is not a log of ours (or that cannot be read).
    static long long WholeLength(io::CFile& file, long long size);
};

// Standard output. Each entry goes straight to its descriptor, after the program's own output
// that the C library still holds, so that it reaches standard output once and whole whichever
// thread forks and when. Where standard output does not block, an entry waits for its reader, but
// gives up on one that has taken nothing for kStallWait, and later entries then give up at once
// until it takes something again. m_scratch and m_stalled are guarded by Mutex(), and both are
// begun anew in a forked child.
class CLogTargetDebug : public FLogTarget {
public:
    CLogTargetDebug() : FLogTarget(0) {}
    // Begins anew first in a forked child, as a file target does.
    ~CLogTargetDebug();

    static constexpr std::chrono::milliseconds kStallWait{1500};

    const char* MyName() override { return "Debug"; }
    // False once the program has forbidden it.
    bool WriteAttempt() override { return !IsForbidden(); }
    RetCodeFull Write(CLogMsg& message) override;
    void SetLogPath(const CStrW& /*directory*/) override {}

    CStrA& GetLogMsg(CLogMsg& message);
    void CreateLogHeader(CLogMsg& message);

    // For a program whose standard output is a protocol channel: from this call on nothing is
    // ever printed, whatever the configuration says.
    static void Forbid() { stForbidden().store(true, std::memory_order_relaxed); }
    static bool IsForbidden() { return stForbidden().load(std::memory_order_relaxed); }

private:
    static std::atomic<bool>& stForbidden();
    // The mutex, with what it guards begun anew first in a forked child.
    CForkHeldMutex& Mutex();

    CStrA m_scratch;
    bool m_stalled = false;
    CForkFresh m_forkFresh;
};

class CLogTargets {
public:
    // True when some target that may write is switched on.
    static bool Enabled();
    static bool WriteAttempt();
    static RetCodeFull Write(CLogMsg& message);
    // Null gives the text-file target, then the XML-file target, the debug target, and null.
    static FLogTarget* GetNextTarget(FLogTarget* current);

    static CLogTargetTextFile& GetLogTargetTextFile();
    static CLogTargetXmlFile& GetLogTargetXmlFile();
    static CLogTargetDebug& GetLogTargetDebug();
};

} // namespace opl::system::log
