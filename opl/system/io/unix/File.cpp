#include "opl/system/io/File.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "opl/encode/StrConv.h"

namespace opl::system::io {

namespace {

using Sys2Pi = RetCodeFull::Sys2Pi;

template <size_t N>
void SetErrno(RetCodeFull& rc, int err, const Sys2Pi (&table)[N])
{
    rc.SetSysErr(err);
    rc.Translate(MakeStaticVectorT(table), O_E_FAILURE);
}

// The UTF-8 form of a path for a system call; an unconvertible path throws its failure.
CStrA Utf8Path(const CStrW& path)
{
    CStrA narrow;
    CStrConv::UtfWToUtf8(path, narrow).ThrowIfFailed();
    return narrow;
}

// A system call would take the path only up to its first NUL, and act on another file: such a
// path fails with O_E_INVALID_NAME before any call. O_S_OK for any other path.
RetCodeFull RefuseNul(const CStrW& path)
{
    RetCodeFull rc;
    const wchar_t* const text = path.Get();
    if (text != nullptr && std::find(text, text + path.Length(), L'\0') != text + path.Length()) {
        rc = O_E_INVALID_NAME;
        rc.AddInfo("the path holds a NUL");
    }
    return rc;
}

RetCodeFull RefuseNul(const CStrA& path)
{
    RetCodeFull rc;
    const char* const text = path.Get();
    if (text != nullptr && std::find(text, text + path.Length(), '\0') != text + path.Length()) {
        rc = O_E_INVALID_NAME;
        rc.AddInfo("the path holds a NUL");
    }
    return rc;
}

// The C string of a path's bytes; "" for an empty one, which may hold no buffer.
const char* BytesOf(const CStrA& path)
{
    return path.Get() != nullptr ? path.Get() : "";
}

// The name by which a descriptor's own file is opened or cut again: never the path, which may
// name another file by now.
struct SSelfName {
    explicit SSelfName(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

// The emptying of an open that asks for the lock, in two steps around it, as O_TRUNC would
// have emptied the file at the open: only a regular file, and from a read-only open too.
class CLockedEmptying {
public:
    CLockedEmptying() = default;
    CLockedEmptying(const CLockedEmptying&) = delete;
    CLockedEmptying& operator=(const CLockedEmptying&) = delete;
    ~CLockedEmptying()
    {
        if (m_writer != -1) {
            ::close(m_writer);
        }
    }

    // Before the lock. A read-only open takes a writing descriptor of its own file now, through
    // the descriptor's name (never the path again, which may name another file by now), so that
    // what O_TRUNC refuses at the open (no right to write, a read-only file system, a running
    // program) fails at once, not after a wait for the lock or as a refused lock. An empty file
    // is not asked: this open may have created it with a mode that does not let it write, which
    // O_TRUNC never asks of a new file. 0, or the errno of the failure.
    int Prepare(int fd)
    {
        struct stat st;
        if (::fstat(fd, &st) == -1) {
            return errno;
        }
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1) {
            return errno;
        }
        m_regular = S_ISREG(st.st_mode);
        m_readOnly = (status & O_ACCMODE) == O_RDONLY;
        if (!m_regular || !m_readOnly || st.st_size == 0) {
            return 0;
        }
        const SSelfName self(fd);
        do {
            m_writer = ::open(self.text, O_WRONLY | O_NOCTTY | O_CLOEXEC | (status & O_NONBLOCK));
        } while (m_writer == -1 && errno == EINTR);
        return m_writer == -1 ? errno : 0;
    }

    // Once the lock is had: empties the file. 0, or the errno of the failure.
    int Finish(int fd)
    {
        if (!m_regular) {
            return 0;
        }
        int cut;
        if (!m_readOnly || m_writer != -1) {
            const int writer = m_readOnly ? m_writer : fd;
            do {
                cut = ::ftruncate(writer, 0);
            } while (cut == -1 && errno == EINTR);
        } else {
            // Empty before the lock, written by another since.
            struct stat st;
            if (::fstat(fd, &st) == -1) {
                return errno;
            }
            if (st.st_size == 0) {
                return 0;
            }
            const SSelfName self(fd);
            do {
                cut = ::truncate(self.text, 0);
            } while (cut == -1 && errno == EINTR);
        }
        return cut == -1 ? errno : 0;
    }

private:
    bool m_regular = false;
    bool m_readOnly = false;
    int m_writer = -1;
};

// O_TRUNC would empty a file that another descriptor holds locked: an open that asks for the
// lock opens without it, and LockAndEmpty empties the file once the lock is had. True when the
// emptying is so moved behind the lock, its O_TRUNC then taken out of flags.
bool EmptyBehindTheLock(int& flags, int lockOp)
{
    if (lockOp == 0 || (flags & O_TRUNC) == 0) {
        return false;
    }
    flags &= ~O_TRUNC;
    return true;
}

} // namespace

CStrW ShownPath(const CStrA& path)
{
    CStrW shown;
    if (CStrConv::IsWellFormedUtf8(path.Get(), path.Length()) && CStrConv::Utf8ToUtfW(path, shown).Succeeded()) {
        return shown;
    }
    shown.Empty();
    utf::DecodeUtf8OrBytes(path.Get(), path.Length(), [&](int cp) {
        shown.Append(static_cast<wchar_t>(cp));
    });
    return shown;
}

int OpenPlacedFile(const char* path, int flags, struct stat* info, mode_t mode)
{
    // O_NOCTTY: a terminal at the name is refused below, and must not become the controlling
    // terminal of a caller that has none on the way.
    int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    // Only a lease on a regular file refuses a non-blocking open so; its holder is asked to let
    // go by that open, and the waiting open lets it.
    if (fd == -1 && errno == EWOULDBLOCK) {
        fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC, mode);
    }
    if (fd == -1) {
        return -1;
    }
    struct stat own;
    struct stat& st = info != nullptr ? *info : own;
    int err = 0;
    if (::fstat(fd, &st) == -1) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = ENXIO;
    } else {
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
            err = errno;
        }
    }
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

CFile::CFile(const CStrW& path, long access, long action, long share)
{
    OpenW(path, access, action, share, 0600);
}

CFile::~CFile()
{
    if (IsOpen()) {
        Close();
    }
}

int CFile::FileAccessToPlatform(long access)
{
    switch (access) {
    case 2:
        return O_WRONLY;
    case 3:
        return O_RDWR;
    case 4:
        return O_RDWR | O_APPEND;
    default:
        return O_RDONLY;
    }
}

int CFile::FileActionToPlatform(long action)
{
    switch (action) {
    case 2:
        return O_CREAT;
    case 4:
        return O_CREAT | O_TRUNC;
    default:
        return 0; // 1 and 3: action 3 adds O_CREAT for its second attempt
    }
}

// The exclusive lock has no open flag on Linux: the answer is the flock operation taken
// right after the open (0 for none).
int CFile::FileShareToPlatform(long share)
{
    switch (share) {
    case 0:
        return LOCK_EX;
    case 4:
        return LOCK_EX | LOCK_NB;
    default:
        return 0;
    }
}

int CFile::Lock(int fd, int lockOp)
{
    if (lockOp == 0) {
        return 0;
    }
    int locked;
    do {
        locked = ::flock(fd, lockOp);
    } while (locked == -1 && errno == EINTR);
    return locked == -1 ? errno : 0;
}

// The steps of a fresh descriptor after its open: the lock that lockOp asks for (0: none),
// and, when empty, the emptying around it. 0, or the errno of the failure, with
// fd then closed; notEmptied tells that the emptying failed. A file that the open created stays,
// as after a refused lock: another open may have it by now, and the name may no longer be its.
int CFile::LockAndEmpty(int fd, int lockOp, bool empty, bool& notEmptied)
{
    CLockedEmptying emptying;
    int err = empty ? emptying.Prepare(fd) : 0;
    notEmptied = err != 0;
    if (err == 0) {
        err = Lock(fd, lockOp);
    }
    if (err == 0 && empty) {
        err = emptying.Finish(fd);
        notEmptied = err != 0;
    }
    if (err != 0) {
        ::close(fd);
    }
    return err;
}

int CFile::SeekToPlatform(ESeekOrigin origin)
{
    switch (origin) {
    case SeekEnd:
        return SEEK_END;
    case SeekCurrent:
        return SEEK_CUR;
    default:
        return SEEK_SET;
    }
}

RetCodeFull CFile::Open(const CStrW& path, long access, long action, long share, unsigned short mode, int openFlags)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Open", rc);
    rc = OpenW(path, access, action, share, mode, openFlags);
    return rc;
}

RetCodeFull CFile::OpenW(const CStrW& path, long access, long action, long share, unsigned short mode, int openFlags)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::OpenW", rc);
    if (IsOpen()) {
        Close();
    }
    rc = RefuseNul(path);
    if (rc.Failed()) {
        return rc;
    }
    rc = OpenBytes(BytesOf(Utf8Path(path)), path, access, action, share, mode, openFlags);
    return rc;
}

RetCodeFull CFile::Open(const CStrA& path, long access, long action, long share, unsigned short mode, int openFlags)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Open", rc);
    if (IsOpen()) {
        Close();
    }
    rc = RefuseNul(path);
    if (rc.Failed()) {
        return rc;
    }
    rc = OpenBytes(BytesOf(path), ShownPath(path), access, action, share, mode, openFlags);
    return rc;
}

RetCodeFull CFile::OpenBytes(const char* path, const CStrW& shown, long access, long action, long share,
                             unsigned short mode, int openFlags)
{
    static const Sys2Pi s2pi[] = {
        {EEXIST, O_E_NAME_EXISTS},   {ENAMETOOLONG, O_E_INVALID_NAME}, {ENOENT, O_E_NOT_FOUND},
        {EACCES, O_E_ACCESS_DENIED}, {ENOSPC, O_E_DISK_FULL},          {EAGAIN, O_E_SHARING_VIOLATION},
    };
    RetCodeFull rc;
    int flags = FileAccessToPlatform(access) | FileActionToPlatform(action) | openFlags;
    const int lockOp = FileShareToPlatform(share);
    const bool emptyLocked = EmptyBehindTheLock(flags, lockOp);

    int fd = -1;
    if (action == 3) {
        fd = ::open(path, flags, mode);
        if (fd == -1) {
            flags |= O_CREAT;
        }
    }
    if (fd == -1) {
        fd = ::open(path, flags, mode);
    }
    int err = errno;
    bool notEmptied = false;
    if (fd != -1) {
        err = LockAndEmpty(fd, lockOp, emptyLocked, notEmptied);
        fd = err == 0 ? fd : -1;
    }
    if (fd == -1) {
        SetErrno(rc, err, s2pi);
        if (notEmptied) {
            rc.AddInfo("the file could not be emptied");
        }
        rc.AddInfoW(L"file: %ls", shown.Get());
        return rc;
    }
    m_fd = fd;
    return rc;
}

RetCodeFull CFile::OpenPlaced(const CStrW& path, long access, long share)
{
    return OpenPlaced(path, access, 1, share, 0);
}

RetCodeFull CFile::OpenPlaced(const CStrW& path, long access, long action, long share, unsigned short mode)
{
    static const Sys2Pi s2pi[] = {
        {ENAMETOOLONG, O_E_INVALID_NAME}, {ENOENT, O_E_NOT_FOUND},     {EACCES, O_E_ACCESS_DENIED},
        {ENXIO, O_E_ACCESS_DENIED},       {EISDIR, O_E_ACCESS_DENIED}, {EAGAIN, O_E_SHARING_VIOLATION},
        {EEXIST, O_E_NAME_EXISTS},        {ENOSPC, O_E_DISK_FULL},     {EDQUOT, O_E_DISK_FULL},
    };
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::OpenPlaced", rc);
    if (IsOpen()) {
        Close();
    }
    rc = RefuseNul(path);
    if (rc.Failed()) {
        return rc;
    }
    int create = action == 3 ? O_CREAT : FileActionToPlatform(action);
    const int lockOp = FileShareToPlatform(share);
    const bool emptyLocked = EmptyBehindTheLock(create, lockOp);
    int fd = OpenPlacedFile(BytesOf(Utf8Path(path)), FileAccessToPlatform(access) | create, nullptr, mode);
    int err = errno;
    bool notEmptied = false;
    if (fd != -1) {
        err = LockAndEmpty(fd, lockOp, emptyLocked, notEmptied);
        fd = err == 0 ? fd : -1;
    }
    if (fd == -1) {
        SetErrno(rc, err, s2pi);
        if (notEmptied) {
            rc.AddInfo("the file could not be emptied");
        } else if (err == ENXIO || err == EISDIR) {
            rc.AddInfo("not a regular file");
        }
        rc.AddInfoW(L"file: %ls", path.Get());
        return rc;
    }
    m_fd = fd;
    return rc;
}

RetCodeFull CFile::Close()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Close", rc);
    if (!IsOpen()) {
        rc = O_E_NOT_OPEN;
        return rc;
    }
    if (::close(m_fd) == -1) {
        rc.SetSysErr(errno);
    }
    m_fd = -1;
    return rc;
}

RetCodeFull CFile::BinaryRead(void* buffer, size_t bytes, size_t* read)
{
    static const Sys2Pi s2pi[] = {{EBADF, O_E_ACCESS_DENIED}};
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::BinaryRead", rc);
    if (buffer == nullptr) {
        rc = O_E_INVALID_PARAMETER;
        return rc;
    }
    if (!IsOpen()) {
        rc = O_E_NOT_OPEN;
        return rc;
    }
    ssize_t got = ::read(m_fd, buffer, bytes);
    if (got == -1) {
        SetErrno(rc, errno, s2pi);
        return rc;
    }
    if (got == 0) {
        rc = O_S_EOF;
    }
    if (read != nullptr) {
        *read = static_cast<size_t>(got);
    }
    return rc;
}

RetCodeFull CFile::BinaryWrite(const void* buffer, size_t bytes, size_t* written)
{
    static const Sys2Pi s2pi[] = {{ENOSPC, O_E_DISK_FULL}, {EDQUOT, O_E_DISK_FULL}, {EBADF, O_E_ACCESS_DENIED}};
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::BinaryWrite", rc);
    if (buffer == nullptr) {
        rc = O_E_INVALID_PARAMETER;
        return rc;
    }
    ssize_t put = ::write(m_fd, buffer, bytes);
    if (put == -1) {
        SetErrno(rc, errno, s2pi);
        return rc;
    }
    if (written != nullptr) {
        *written = static_cast<size_t>(put);
    }
    return rc;
}

RetCodeFull CFile::Read(CBaseBlob& data, size_t nOffset, size_t nMaxLength)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(
        "CFile::Read [RetCode(CFile::*PFN)(CBaseBlob &data, size_t nOffset, size_t nMaxLength)]", rc);
    if (nMaxLength > std::numeric_limits<size_t>::max() - nOffset) {
        rc = O_E_INVALID_PARAMETER;
        return rc;
    }
    unsigned char* base = static_cast<unsigned char*>(data.EnsureCapacityB(nOffset + nMaxLength));
    size_t got = 0;
    rc = BinaryRead(base + nOffset, nMaxLength, &got);
    if (rc.Succeeded()) {
        data.ResizeDataB(nOffset + got);
    }
    return rc;
}

RetCodeFull CFile::Read(CBaseBlob& data, size_t maxBytes)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Read [RetCode(CFile::*PFN)(CBaseBlob&, size_t)]", rc);
    void* base = data.EnsureCapacityB(maxBytes);
    size_t got = 0;
    rc = BinaryRead(base, maxBytes, &got);
    if (rc.Succeeded()) {
        data.ResizeDataB(got);
    }
    return rc;
}

// Loops until the whole blob is out: a short write reported as success would lose data.
RetCodeFull CFile::Write(const CBaseBlob& Blob)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Write [RetCode(CFile::*PFN)(const CBaseBlob &Blob)]", rc);
    const unsigned char* at = static_cast<const unsigned char*>(Blob.Data());
    size_t left = Blob.DataSizeB();
    do {
        size_t put = 0;
        rc = BinaryWrite(at, left, &put);
        if (rc.Failed()) {
            if (rc.SysNum() == EINTR) {
                rc.Resume();
                continue;
            }
            return rc;
        }
        if (put == 0 && left != 0) {
            rc = O_E_DISK_FULL;
            rc.AddInfo("write stored no byte of %zu", left);
            return rc;
        }
        at += put;
        left -= put;
    } while (left != 0);
    return rc;
}

RetCodeFull CFile::Seek(int offset, ESeekOrigin origin)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Seek", rc);
    if (IsOpen() && ::lseek(m_fd, static_cast<off_t>(offset), SeekToPlatform(origin)) == -1) {
        rc.SetSysErr(errno);
    }
    return rc;
}

int CFile::GetPos() const
{
    if (!IsOpen()) {
        return -1;
    }
    return static_cast<int>(::lseek(m_fd, 0, SEEK_CUR));
}

long long CFile::GetSize() const
{
    struct stat st;
    if (!IsOpen() || ::fstat(m_fd, &st) == -1) {
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

RetCodeFull CFile::Truncate()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Truncate", rc);
    if (!IsOpen()) {
        rc = O_E_NOT_OPEN;
        return rc;
    }
    off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    if (at == -1 || ::ftruncate(m_fd, at) == -1) {
        rc.SetSysErr(errno);
    }
    return rc;
}

void CFile::Attach(int fd)
{
    if (fd == m_fd) {
        return;
    }
    if (IsOpen()) {
        Close();
    }
    m_fd = fd;
}

int CFile::Detach()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

int CFile::LockExclusive()
{
    return Lock(m_fd, LOCK_EX);
}

bool CFile::IsAt(const CStrW& path) const
{
    CStrA narrow;
    struct stat opened;
    struct stat named;
    return RefuseNul(path).Succeeded() && CStrConv::UtfWToUtf8(path, narrow).Succeeded() &&
           ::fstat(m_fd, &opened) == 0 && ::stat(narrow.Get(), &named) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

RetCodeFull CFile::GetFileTime(types::CTime* changed, types::CTime* modified, types::CTime* accessed) const
{
    static const Sys2Pi s2pi[] = {{EACCES, O_E_ACCESS_DENIED}, {EBADF, O_E_NOT_OPEN}};
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::GetFileTime", rc);
    struct stat st;
    if (::fstat(m_fd, &st) == -1) {
        SetErrno(rc, errno, s2pi);
        return rc;
    }
    if (changed != nullptr) {
        changed->SetTime(static_cast<long>(st.st_ctim.tv_sec));
    }
    if (modified != nullptr) {
        modified->SetTime(static_cast<long>(st.st_mtim.tv_sec));
    }
    if (accessed != nullptr) {
        accessed->SetTime(static_cast<long>(st.st_atim.tv_sec));
    }
    return rc;
}

RetCodeFull CFile::Exists(const CStrW& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Exists", rc);
    rc = ExistsW(path);
    return rc;
}

RetCodeFull CFile::ExistsW(const CStrW& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::ExistsW", rc);
    rc = RefuseNul(path);
    if (rc.Succeeded()) {
        rc = ExistsBytes(BytesOf(Utf8Path(path)));
    }
    return rc;
}

RetCodeFull CFile::Exists(const CStrA& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Exists", rc);
    rc = RefuseNul(path);
    if (rc.Succeeded()) {
        rc = ExistsBytes(BytesOf(path));
    }
    return rc;
}

RetCodeFull CFile::ExistsBytes(const char* path)
{
    RetCodeFull rc;
    struct stat st;
    if (::stat(path, &st) != 0) {
        rc = O_S_FALSE;
    }
    return rc;
}

RetCodeFull CFile::Move(const CStrW& from, const CStrW& to, int overwrite)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Move", rc);
    rc = RefuseNul(from);
    if (rc.Succeeded()) {
        rc = RefuseNul(to);
    }
    if (rc.Succeeded()) {
        rc = MoveBytes(BytesOf(Utf8Path(from)), BytesOf(Utf8Path(to)), overwrite);
    }
    return rc;
}

RetCodeFull CFile::Move(const CStrA& from, const CStrA& to, int overwrite)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Move", rc);
    rc = RefuseNul(from);
    if (rc.Succeeded()) {
        rc = RefuseNul(to);
    }
    if (rc.Succeeded()) {
        rc = MoveBytes(BytesOf(from), BytesOf(to), overwrite);
    }
    return rc;
}

RetCodeFull CFile::MoveBytes(const char* from, const char* to, int overwrite)
{
    static const Sys2Pi s2pi[] = {
        {ENOENT, O_E_NOT_FOUND},
        {EACCES, O_E_ACCESS_DENIED},
        {EBADF, O_E_NOT_OPEN},
        {EXDEV, O_E_NOT_SUPPORTED},
    };
    RetCodeFull rc;
    if (overwrite == 0) {
        // The system refuses an existing destination itself, so no other process can slip a
        // file in between a test and the rename.
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
            return rc;
        }
        int err = errno;
        if (err == EEXIST) {
            rc = O_E_NAME_EXISTS;
            return rc;
        }
        if (err != EINVAL && err != ENOSYS) {
            SetErrno(rc, err, s2pi);
            return rc;
        }
        // The file system lacks the flag: test, then rename. A link at the name is taken too,
        // whether it leads anywhere or not: the rename would replace it.
        struct stat st;
        if (::lstat(to, &st) == 0) {
            rc = O_E_NAME_EXISTS;
            return rc;
        }
    }
    if (::rename(from, to) == -1) {
        SetErrno(rc, errno, s2pi);
    }
    return rc;
}

RetCodeFull CFile::Delete(const CStrW& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Delete", rc);
    rc = RefuseNul(path);
    if (rc.Succeeded()) {
        rc = DeleteBytes(BytesOf(Utf8Path(path)), path);
    }
    return rc;
}

RetCodeFull CFile::Delete(const CStrA& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::Delete", rc);
    rc = RefuseNul(path);
    if (rc.Succeeded()) {
        rc = DeleteBytes(BytesOf(path), ShownPath(path));
    }
    return rc;
}

RetCodeFull CFile::DeleteBytes(const char* path, const CStrW& shown)
{
    static const Sys2Pi s2pi[] = {{ENOENT, O_E_NOT_FOUND}, {EACCES, O_E_ACCESS_DENIED}};
    RetCodeFull rc;
    if (::remove(path) != 0) {
        SetErrno(rc, errno, s2pi);
        rc.AddInfoW(L"file: %ls", shown.Get());
    }
    return rc;
}

RetCodeFull CFile::CreateDirectory(const CStrW& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::CreateDirectory", rc);
    rc = RefuseNul(path);
    if (rc.Succeeded()) {
        rc = CreateDirectoryBytes(BytesOf(Utf8Path(path)), path);
    }
    return rc;
}

RetCodeFull CFile::CreateDirectory(const CStrA& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::CreateDirectory", rc);
    rc = RefuseNul(path);
    if (rc.Succeeded()) {
        rc = CreateDirectoryBytes(BytesOf(path), ShownPath(path));
    }
    return rc;
}

RetCodeFull CFile::CreateDirectoryBytes(const char* path, const CStrW& shown)
{
    static const Sys2Pi s2pi[] = {{EEXIST, O_E_NAME_EXISTS}, {ENOENT, O_E_NOT_FOUND}, {EACCES, O_E_ACCESS_DENIED}};
    RetCodeFull rc;
    if (::mkdir(path, 0700) != 0) {
        SetErrno(rc, errno, s2pi);
        rc.AddInfoW(L"path: %ls", shown.Get());
    }
    return rc;
}

RetCodeFull CFile::RemoveDirectory(const CStrW& path)
{
    static const Sys2Pi s2pi[] = {{ENOENT, O_E_NOT_FOUND}, {EACCES, O_E_ACCESS_DENIED}};
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::RemoveDirectory", rc);
    rc = RefuseNul(path);
    if (rc.Failed()) {
        return rc;
    }
    if (::rmdir(BytesOf(Utf8Path(path))) != 0) {
        SetErrno(rc, errno, s2pi);
        rc.AddInfoW(L"path: %ls", path.Get());
    }
    return rc;
}

RetCodeFull CFile::CreateDirectoryRecursive(const CStrW& path, int rollback)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFile::CreateDirectoryRecursive", rc);
    // Before the first step: the search for a separator ends at a NUL, so the steps before it
    // would be made.
    rc = RefuseNul(path);
    if (rc.Failed()) {
        return rc;
    }
    CStrW full(path);
    full.TrimRight(L"/");
    if (full.IsEmpty()) {
        rc = O_E_INVALID_PARAMETER;
        rc.AddInfo("path is empty");
        return rc;
    }
    std::vector<CStrW> created;
    const size_t length = full.Length();
    size_t position = 0;
    do {
        long next = full.Find(L'/', position + 1);
        position = next < 0 ? length : static_cast<size_t>(next);
        CStrW prefix = full.SubStrIdx(0, position);
        rc = CreateDirectory(prefix);
        if (rollback != 0) {
            if (rc.Succeeded()) {
                created.push_back(prefix);
            } else if (!created.empty()) {
                rc.AddInfo("rollback");
                while (!created.empty()) {
                    RetCodeFull removed = RemoveDirectory(created.back());
                    if (removed.Failed()) {
                        rc.AddInfoW(L"rollback failed on %ls", created.back().Get());
                        break;
                    }
                    created.pop_back();
                }
                return rc;
            }
        }
        if (rc.Failed() && rc != O_E_NAME_EXISTS && rc != O_E_ACCESS_DENIED) {
            return rc;
        }
    } while (position < length);
    return rc;
}

} // namespace opl::system::io
