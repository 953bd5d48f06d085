#pragma once
// File handle over one POSIX descriptor, and the file-system operations on paths.
// Paths are wide strings inside and UTF-8 at every system call, or the system's bytes as given.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"
#include "opl/system/timer/Time.h"

namespace opl {

enum ESeekOrigin { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

namespace system::io {

// Opens a file that a user or an installer placed there, so that a FIFO or a device never blocks
// the open: open(2) with flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC (and mode, for flags that
// create), then anything that is not a regular file is closed and refused with errno ENXIO (what
// the open itself gives for a socket); a terminal never becomes the caller's controlling
// terminal on the way. A regular file under another's lease is waited for, as a blocking open
// waits. The descriptor answered blocks again; info, when given, receives its fstat.
// Answers -1 with errno set on failure.
int OpenPlacedFile(const char* path, int flags, struct stat* info = nullptr, mode_t mode = 0);

// A path of the system's bytes as a message shows it: its UTF-8 sequences as their characters,
// and each other byte as the character of its value.
CStrW ShownPath(const CStrA& path);

// Open codes (all `long`), combined as access | action | share:
//   access 1 read, 2 write, 3 read-write, 4 read-write-append (any other: read)
//   action 1 existing only, 2 create, 3 existing then create, 4 create or truncate (any other: 1)
//   share 0 exclusive lock (waits), 4 exclusive lock failing at once (any other: no lock)
// With a lock, action 4 empties the file only once the open holds the lock: an open that is
// refused or fails leaves the file's content as it was (a file it created stays, empty). What
// O_TRUNC would refuse at the open (a file that this open may not write) fails before the lock.
// One object is used by one thread at a time.
class CFile {
public:
    CFile() = default;
    // Opens at once with mode 0600; the result is dropped, the caller tests IsOpen.
    CFile(const CStrW& path, long access, long action, long share);
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool IsOpen() const { return m_fd != -1; }
    // The open descriptor, or -1; it stays this file's.
    int Descriptor() const { return m_fd; }

    // openFlags: further open(2) flags, such as O_NONBLOCK for a FIFO or device that must not
    // wait at the open. A path holding a NUL fails with O_E_INVALID_NAME: it is never cut.
    RetCodeFull Open(const CStrW& path, long access, long action, long share, unsigned short mode, int openFlags = 0);
    RetCodeFull OpenW(const CStrW& path, long access, long action, long share, unsigned short mode, int openFlags = 0);
    // The same for a path given as the bytes that the system takes (a name in another charset
    // than UTF-8, as a JVM in such a locale gives it); messages show it as UTF-8 where it is UTF-8,
    // else byte by byte.
    RetCodeFull Open(const CStrA& path, long access, long action, long share, unsigned short mode, int openFlags = 0);
    // An existing file that a user or an installer placed, through OpenPlacedFile, with access
    // and share as for Open; anything but a regular file fails with O_E_ACCESS_DENIED and the
    // info line "not a regular file", as a file without permission does, and takes no lock. A
    // path holding a NUL fails with O_E_INVALID_NAME.
    RetCodeFull OpenPlaced(const CStrW& path, long access, long share);
    // The same with the action codes of Open, where a missing file is created with mode (action
    // 3 opens or creates in one step); whatever stands at the path is taken only if it is a
    // regular file.
    RetCodeFull OpenPlaced(const CStrW& path, long access, long action, long share, unsigned short mode);
    RetCodeFull Close();

    RetCodeFull BinaryRead(void* buffer, size_t bytes, size_t* read);
    RetCodeFull BinaryWrite(const void* buffer, size_t bytes, size_t* written);
    RetCodeFull Read(CBaseBlob& data, size_t nOffset, size_t nMaxLength);
    RetCodeFull Read(CBaseBlob& data, size_t maxBytes);
    RetCodeFull Write(const CBaseBlob& Blob);

    RetCodeFull Seek(int offset, ESeekOrigin origin);
    int GetPos() const;
    long long GetSize() const;
    RetCodeFull Truncate();

    void Attach(int fd);
    int Detach();

    // The exclusive lock of the open file against other processes, waited for, as share 0
    // takes it at the open: 0, or the errno of its refusal (a file system without such locks).
    int LockExclusive();
    // The same lock, tried a few times at once and then waited for in the kernel's queue for as
    // long as the file changes (a holder that writes it goes on): 0, the errno of its refusal,
    // EWOULDBLOCK while another holds it for a bound of 0 (or where the file system answers a
    // blocking lock so at once), or ETIMEDOUT once the file has not changed for within while
    // another holds the lock. A holder that is stopped or hangs thus holds the caller for about
    // within. Giving up closes this file; its open stays in the queue on a thread of its own, and
    // lets the lock go as soon as it has it, unless a later wait for the same file, opened alike
    // in this process, has taken that place over (that wait's file then continues on the earlier
    // open, at its own position). So a stopped holder costs one such thread per file at most. A
    // forked child has none of the waits of its parent, nor their descriptors.
    int LockExclusive(std::chrono::milliseconds within);
    // Lets the lock of the open file go: 0, or the errno of the failure. A copy of the descriptor
    // that a forked child keeps then holds it no longer, as it would after a mere close.
    int Unlock();
    // Whether the path still names the open file (the same device and inode): another process
    // may have moved it or removed it since the open. False when either cannot be looked at.
    bool IsAt(const CStrW& path) const;

    RetCodeFull GetFileTime(types::CTime* changed, types::CTime* modified, types::CTime* accessed) const;

    // Each path below holding a NUL fails with O_E_INVALID_NAME before any system call, and
    // nothing is done at the path before the NUL. Exists answers O_S_OK or, when stat fails, O_S_FALSE.
    static RetCodeFull Exists(const CStrW& path);
    static RetCodeFull ExistsW(const CStrW& path);
    static RetCodeFull Move(const CStrW& from, const CStrW& to, int overwrite);
    static RetCodeFull Delete(const CStrW& path);
    static RetCodeFull CreateDirectory(const CStrW& path);
    static RetCodeFull RemoveDirectory(const CStrW& path);
    // The same for paths given as the system's bytes, as for Open.
    static RetCodeFull Exists(const CStrA& path);
    static RetCodeFull Move(const CStrA& from, const CStrA& to, int overwrite);
    static RetCodeFull Delete(const CStrA& path);
    static RetCodeFull CreateDirectory(const CStrA& path);
    static RetCodeFull CreateDirectoryRecursive(const CStrW& path, int rollback);

private:
    // The steps after the NUL test, on the system's bytes; shown is the path in messages.
    RetCodeFull OpenBytes(const char* path, const CStrW& shown, long access, long action, long share,
                          unsigned short mode, int openFlags);
    static RetCodeFull ExistsBytes(const char* path);
    static RetCodeFull MoveBytes(const char* from, const char* to, int overwrite);
    static RetCodeFull DeleteBytes(const char* path, const CStrW& shown);
    static RetCodeFull CreateDirectoryBytes(const char* path, const CStrW& shown);

    static int FileAccessToPlatform(long access);
    static int FileActionToPlatform(long action);
    static int FileShareToPlatform(long share);
    static int SeekToPlatform(ESeekOrigin origin);
    // flock of a fresh descriptor, again after a signal; 0, or the errno of its failure.
    static int Lock(int fd, int lockOp);
    // The lock of a fresh descriptor, and its emptying around it where empty; see File.cpp.
    static int LockAndEmpty(int fd, int lockOp, bool empty, bool& notEmptied);

    int m_fd = -1;
};

} // namespace system::io
} // namespace opl
