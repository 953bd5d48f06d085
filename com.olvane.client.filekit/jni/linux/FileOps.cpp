#include "com.olvane.client.filekit/jni/linux/FileOps.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "opl/system/io/File.h"

namespace filekit {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrA;
using opl::RetCodeFull;
using opl::system::io::ShownPath;
using Sys2Pi = RetCodeFull::Sys2Pi;

namespace {

template <std::size_t N>
RetCodeFull& SetErrno(RetCodeFull& rc, int err, const Sys2Pi (&table)[N])
{
    rc.SetSysErr(err);
    return rc.Translate(opl::MakeStaticVectorT(table), O_E_FAILURE);
}

// The C string of a path's bytes; "" for an empty one, which may hold no buffer.
const char* BytesOf(const CStrA& path)
{
    return path.Get() != nullptr ? path.Get() : "";
}

class CFd {
public:
    explicit CFd(int fd) noexcept : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// One range of bytes at the same offsets, by copy_file_range in large steps (in the kernel,
// reflinks where the file system has them), or by pread and pwrite where it cannot serve the
// pair of files. end receives where the reading stopped: to, or where the source ended before.
// 0 or an errno.
int CopyRange(int in, int out, off_t from, off_t to, off_t& end)
{
    constexpr std::size_t kStep = 1u << 30;
    loff_t inAt = from;
    loff_t outAt = from;
    end = from;
    while (inAt < to) {
        const auto want = static_cast<std::size_t>(std::min<loff_t>(to - inAt, kStep));
        const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing copied is the end of the source only when a read says so: some file systems
        // answer 0 for files whose size they do not know.
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        break;
    }
    std::vector<char> buffer;
    while (inAt < to) {
        if (buffer.empty())
            buffer.resize(static_cast<std::size_t>(std::min<loff_t>(to - inAt, 1 << 20)));
        const auto want = static_cast<std::size_t>(std::min<loff_t>(to - inAt, static_cast<loff_t>(buffer.size())));
        const ssize_t got = ::pread(in, buffer.data(), want, inAt);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break; // the source got shorter meanwhile
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done), outAt);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return errno;
            done += put;
            outAt += put;
        }
        inAt += got;
    }
    end = inAt;
    return 0;
}

// The data of a file that had the given size at the start; its holes stay holes in the copy.
// The size need not be the end (a /proc file says 0, a network file may say a size it no longer
// has): where no read found the end before it, the copy reads on from there until a read says
// the source has ended, as reading the file to its end does. The copy ends where the source
// did: where a read found its end after data past the size, else where a read found it before,
// else, after the last data, at the size it still has (no more than at the start), so that no
// zero stands for a byte the source no longer held.
int CopyData(int in, int out, off_t size)
{
    off_t readTo = 0; // the end of the last byte read
    off_t limit = size;
    bool ended = false; // a read found the end before the size
    for (off_t at = 0; at < limit;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        off_t hole = limit;
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left, or the source ends before at
        if (data >= limit)
            break; // data added after the start
        if (data < 0) {
            data = at; // no hole support: everything is data
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > limit)
                hole = limit;
        }
        off_t end = data;
        if (const int err = CopyRange(in, out, data, hole, end); err != 0)
            return err;
        if (end > data)
            readTo = end;
        if (end < hole) {
            limit = end;
            ended = true;
            break;
        }
        at = hole;
    }
    if (!ended) {
        off_t end = limit;
        if (const int err = CopyRange(in, out, limit, std::numeric_limits<off_t>::max(), end); err != 0)
            return err;
        if (end > limit) {
            readTo = end;
            limit = end;
        }
    }
    struct stat st;
    if (::fstat(in, &st) != 0)
        return errno;
    return ::ftruncate(out, std::max(readTo, std::min(limit, st.st_size))) == 0 ? 0 : errno;
}

// Extended attributes that the target's file system cannot hold are left behind.
int CopyXattrs(int in, int out)
{
    ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP ? 0 : errno;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(in, names.data(), names.size());
    if (size < 0)
        return errno == ENOTSUP ? 0 : errno;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        const ssize_t length = ::fgetxattr(in, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::fgetxattr(in, name, value.data(), value.size());
        if (got < 0)
            continue;
        if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(got), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM)
            return errno;
    }
    return 0;
}

// Opens one side of a copy so that a FIFO or a device is neither waited on nor opened for real:
// what the name shows as anything but a regular file is refused before any open (an exclusive
// create never opens an existing file): a directory as EISDIR, anything else as EINVAL. The open
// itself is the placed-file open, which checks the descriptor again. -1 with errno on failure;
// notRegular tells that the file was refused for its kind; st receives the descriptor's fstat.
int OpenRegular(const char* path, int flags, struct stat& st, bool& notRegular)
{
    notRegular = false;
    if ((flags & O_EXCL) == 0 && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        notRegular = true;
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int fd = opl::system::io::OpenPlacedFile(path, flags, &st, 0600);
    if (fd < 0 && errno == ENXIO) { // a FIFO without a reader, a socket, a device that is not there
        notRegular = true;
        errno = EINVAL;
    }
    return fd;
}

} // namespace

RetCodeFull CFileOps::CopyTo(const CStrA& from, const CStrA& to, bool overwrite)
{
    static const Sys2Pi s2pi[] = {{EACCES, O_E_ACCESS_DENIED}, {ENOENT, O_E_NOT_FOUND}, {EEXIST, O_E_NAME_EXISTS}};
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CFileOps::CopyTo, "CFileOps::CopyTo", rc);
    const auto fail = [&](int err) -> RetCodeFull& {
        return SetErrno(rc, err, s2pi)
            .AddInfoW(L"source: %ls, destination: %ls", ShownPath(from).Get(), ShownPath(to).Get());
    };

    struct stat st;
    bool notRegular = false;
    CFd in(OpenRegular(BytesOf(from), O_RDONLY, st, notRegular));
    if (in.Get() < 0) {
        const int err = errno;
        return notRegular ? fail(err).AddInfo("the source is not a regular file") : fail(err);
    }
    // The target is emptied only once it is known not to be the source itself.
    struct stat targetSt;
    CFd out(OpenRegular(BytesOf(to), O_WRONLY | O_CREAT | (overwrite ? 0 : O_EXCL), targetSt, notRegular));
    if (out.Get() < 0) {
        const int err = errno;
        return notRegular ? fail(err).AddInfo("the destination is not a regular file") : fail(err);
    }
    if (targetSt.st_dev == st.st_dev && targetSt.st_ino == st.st_ino) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("source and destination are the same file");
        return rc.AddInfoW(L"source: %ls, destination: %ls", ShownPath(from).Get(), ShownPath(to).Get());
    }
    if (::ftruncate(out.Get(), 0) != 0)
        return fail(errno);
    if (const int err = CopyData(in.Get(), out.Get(), st.st_size); err != 0)
        return fail(err);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out.Get(), st.st_mode & 07777) != 0 || ::futimens(out.Get(), times) != 0)
        return fail(errno);
    if (const int err = CopyXattrs(in.Get(), out.Get()); err != 0)
        return fail(err);
    return rc;
}

RetCodeFull CFileOps::GetBasicFileInformation(int fd, BasicFileInfo_t& info)
{
    static const Sys2Pi s2pi[] = {{EBADF, O_E_NOT_OPEN}, {EACCES, O_E_ACCESS_DENIED}, {ENOENT, O_E_NOT_FOUND}};
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CFileOps::GetBasicFileInformation, "CFileOps::GetBasicFileInformation", rc);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return SetErrno(rc, errno, s2pi).AddInfo("fstat failed.");
    info.size = static_cast<long long>(st.st_size);
    info.lastModified = TimeSpecToJavaTime(st.st_mtim);
    info.lastAccess = TimeSpecToJavaTime(st.st_atim);
    info.numberOfLinks = static_cast<unsigned int>(st.st_nlink);
    info.createTime = 0;
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        const timespec birth{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
        info.createTime = TimeSpecToJavaTime(birth);
    }
    return rc;
}

RetCodeFull CFileOps::ExchangeData(const CStrA& path1, const CStrA& path2)
{
    static const Sys2Pi s2pi[] = {{ENOTSUP, O_E_NOT_SUPPORTED}, {EACCES, O_E_ACCESS_DENIED},
                                  {ENOENT, O_E_NOT_FOUND},      {EEXIST, O_E_NAME_EXISTS},
                                  {EXDEV, O_E_NOT_SUPPORTED},   {EINVAL, O_E_NOT_SUPPORTED}};
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CFileOps::ExchangeData", rc);
    const auto fail = [&](int err) -> RetCodeFull& {
        return SetErrno(rc, err, s2pi)
            .AddInfoW(L"path1: %ls, path2: %ls", ShownPath(path1).Get(), ShownPath(path2).Get());
    };
    // Links are followed, as for an exchange of contents; the directory entries are swapped.
    std::unique_ptr<char, decltype(&std::free)> real1(::realpath(BytesOf(path1), nullptr), &std::free);
    if (!real1)
        return fail(errno);
    std::unique_ptr<char, decltype(&std::free)> real2(::realpath(BytesOf(path2), nullptr), &std::free);
    if (!real2)
        return fail(errno);
    if (::renameat2(AT_FDCWD, real1.get(), AT_FDCWD, real2.get(), RENAME_EXCHANGE) != 0)
        return fail(errno);
    return rc;
}

} // namespace filekit
