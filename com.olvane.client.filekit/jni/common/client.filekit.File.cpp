// The natives of com.olvane.client.filekit.File: plain file operations on numeric descriptors
// that the Java side keeps, and on paths.

#include <jni.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <optional>
#include <vector>

#include "com.olvane.client.filekit/jni/common/Utils.h"
#include "com.olvane.client.filekit/jni/linux/FileOps.h"
#include "jnihelpers/Array.h"
#include "jnihelpers/JniHelpers.h"
#include "jnihelpers/Object.h"
#include "opl/system/io/File.h"

namespace {

using filekit::PathArg;
using filekit::RunNative;
using opl::RetCodeFull;
using opl::system::io::CFile;

constexpr const char* kBasicInfoClassName = "com/olvane/client/filekit/File$BasicFileInfo";
constexpr const char* kBasicInfoCtorSing = "()V";
// A descriptor value outside the int range names no open file: it reaches the system as one
// that cannot be open (EBADF) rather than as the low 32 bits of itself.
constexpr int kNoSuchFd = INT_MAX;
// One read asks for at most what Linux hands out in one call, which also fits a Java array.
constexpr long long kMaxRead = 0x7ffff000;

int ToFd(jlong fd) noexcept
{
    if (fd == -1)
        return -1;
    return fd < 0 || fd > INT_MAX ? kNoSuchFd : static_cast<int>(fd);
}

// Lends the Java side's descriptor to a file object and takes it back on every path.
class CLentFile {
public:
    explicit CLentFile(jlong fd) { m_file.Attach(ToFd(fd)); }
    ~CLentFile() { (void)m_file.Detach(); }
    CLentFile(const CLentFile&) = delete;
    CLentFile& operator=(const CLentFile&) = delete;
    CFile* operator->() noexcept { return &m_file; }

private:
    CFile m_file;
};

RetCodeFull SysFailure(int err)
{
    RetCodeFull rc;
    rc.SetSysErr(err);
    return rc;
}

// Writes every byte, repeating after a signal; a short write continues where it stopped.
RetCodeFull WriteAll(CFile& file, const signed char* data, std::size_t size)
{
    RetCodeFull rc;
    while (size > 0) {
        std::size_t put = 0;
        rc = file.BinaryWrite(data, size, &put);
        if (rc.Failed()) {
            if (rc.SysNum() == EINTR) {
                rc.Resume();
                continue;
            }
            return rc;
        }
        if (put == 0)
            return rc.Set(O_E_DISK_FULL).AddInfo("write stored no byte of %zu", size);
        data += put;
        size -= put;
    }
    return rc;
}

// A pipe, socket or device has no size to go by: its reads go into pieces that start at this size
// and double up to the last one, so the buffer grows only with what came.
constexpr std::size_t kFirstPiece = 64 * 1024;
constexpr std::size_t kLastPiece = 1024 * 1024;

// The size of a regular file's read: the count, but no more than is left in the file (at least
// 1, so that its end still reads as the end). Nothing for any other kind of descriptor.
std::optional<std::size_t> RegularReadSize(int fd, std::size_t want)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return want;
    const auto left = static_cast<std::size_t>(st.st_size > at ? st.st_size - at : 0);
    return std::min(want, std::max<std::size_t>(left, 1));
}

// Whether a read would now return at once with bytes. An error pending at the poll is left to
// the next read's first call: a socket hands it out only once, so a read that took it after
// some bytes would lose it (one that comes between the poll and the read still can).
bool Readable(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&ready, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 1 && (ready.revents & (POLLIN | POLLERR)) == POLLIN;
}

// One read call into buffer[at, at + size), repeated after a signal.
RetCodeFull ReadPiece(CFile& file, std::vector<signed char>& buffer, std::size_t at, std::size_t size, std::size_t& got)
{
    RetCodeFull rc;
    do {
        rc = file.BinaryRead(buffer.data() + at, size, &got);
    } while (rc.Failed() && rc.SysNum() == EINTR && (rc.Resume(), true));
    return rc;
}

// Up to want bytes: one read of a regular file; from anything else, reads go on while the
// descriptor has more at once and no error is pending. A failure after some bytes came leaves
// the bytes as the answer; the next read reports it.
RetCodeFull ReadUpTo(int fd, std::size_t want, std::vector<signed char>& buffer)
{
    RetCodeFull rc;
    CLentFile file(fd);
    const std::optional<std::size_t> regular = RegularReadSize(fd, want);
    std::size_t piece = regular ? *regular : std::min(want, kFirstPiece);
    std::size_t total = 0;
    for (;;) {
        buffer.resize(total + piece);
        std::size_t got = 0;
        const RetCodeFull step = ReadPiece(*file.operator->(), buffer, total, piece, got);
        if (total == 0)
            rc = step; // the first read's answer: O_S_EOF at the end
        if (step.Failed())
            break;
        total += got;
        if (regular || got < piece || total == want || !Readable(fd))
            break;
        piece = std::min({want - total, piece * 2, kLastPiece});
    }
    buffer.resize(total);
    return rc;
}

} // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_olvane_client_filekit_File_existsN(JNIEnv* env, jobject, jstring path)
{
    bool exists = false;
    RunNative(env, [&](RetCodeFull& rc) {
        opl::CStrA bytes;
        try {
            bytes = PathArg(env, path);
        } catch (const RetCodeFull& refused) {
            // No file that Java can name has a name its charset cannot write.
            if (refused == O_E_INVALID_NAME)
                return;
            throw;
        }
        rc = CFile::Exists(bytes);
        exists = rc == O_S_OK;
    });
    return exists ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_mkdirN(JNIEnv* env, jobject, jstring path)
{
    RunNative(env, [&](RetCodeFull& rc) {
        rc = CFile::CreateDirectory(PathArg(env, path));
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_renameToN(JNIEnv* env, jobject, jstring from, jstring to,
                                                                     jboolean overwrite)
{
    RunNative(env, [&](RetCodeFull& rc) {
        rc = CFile::Move(PathArg(env, from), PathArg(env, to), overwrite ? 1 : 0);
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_copyToN(JNIEnv* env, jobject, jstring from, jstring to,
                                                                   jboolean overwrite)
{
    RunNative(env, [&](RetCodeFull& rc) {
        rc = filekit::CFileOps::CopyTo(PathArg(env, from), PathArg(env, to), overwrite == JNI_TRUE);
    });
}

JNIEXPORT jlong JNICALL Java_com_olvane_client_filekit_File_openN(JNIEnv* env, jobject, jstring path, jlong access,
                                                                  jlong action, jlong share)
{
    jlong fd = -1;
    RunNative(env, [&](RetCodeFull& rc) {
        CFile opened;
        // Share 4 fails at once on a held lock: the open itself must not wait either.
        rc = opened.Open(PathArg(env, path), static_cast<long>(access), static_cast<long>(action),
                         static_cast<long>(share), 0600, share == 4 ? O_NONBLOCK : 0);
        if (rc.Succeeded())
            fd = opened.Detach();
    });
    return fd;
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_closeN(JNIEnv*, jobject, jlong fd)
{
    if (fd != -1)
        (void)::close(ToFd(fd));
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_writeN(JNIEnv* env, jobject, jlong fd, jbyteArray data)
{
    RunNative(env, [&](RetCodeFull& rc) {
        jnih::CByteArrayReadOnly view(env);
        rc = view.Init(data);
        if (rc.Failed())
            return;
        if (view.Elements().empty()) {
            rc = O_E_INVALID_PARAMETER; // a write needs bytes
            return;
        }
        CLentFile file(fd);
        rc = WriteAll(*file.operator->(), view.Elements().data(), view.Elements().size());
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_seekN(JNIEnv* env, jobject, jlong fd, jlong offset,
                                                                 jint origin)
{
    RunNative(env, [&](RetCodeFull& rc) {
        static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (origin < 1 || origin > 3) {
            rc.Set(O_E_INVALID_PARAMETER).AddInfo("Invalid origin, value %d", static_cast<int>(origin));
            return;
        }
        if (fd == -1)
            return;
        if (::lseek(ToFd(fd), static_cast<off_t>(offset), kWhence[origin - 1]) == -1)
            rc = SysFailure(errno);
    });
}

JNIEXPORT jlong JNICALL Java_com_olvane_client_filekit_File_getPositionN(JNIEnv*, jobject, jlong fd)
{
    if (fd == -1)
        return -1;
    return static_cast<jlong>(::lseek(ToFd(fd), 0, SEEK_CUR));
}

JNIEXPORT jbyteArray JNICALL Java_com_olvane_client_filekit_File_readBytesN(JNIEnv* env, jobject, jlong fd, jlong count)
{
    jbyteArray result = nullptr;
    RunNative(env, [&](RetCodeFull& rc) {
        if (count <= 0) {
            rc.Set(O_E_INVALID_PARAMETER).AddInfo("count %lld", static_cast<long long>(count));
            return;
        }
        if (fd == -1) {
            rc = O_E_NOT_OPEN;
            return;
        }
        std::vector<signed char> buffer;
        try {
            rc = ReadUpTo(ToFd(fd), static_cast<std::size_t>(std::min<long long>(count, kMaxRead)), buffer);
        } catch (const std::bad_alloc&) {
            rc.Set(O_E_NOT_ENOUGH_MEMORY).AddInfo("count %lld", static_cast<long long>(count));
            return;
        }
        if (rc.Failed())
            return;
        const std::size_t got = buffer.size();
        jnih::CByteArrayReadWrite view(env);
        rc = view.NewArray(got);
        if (rc.Succeeded())
            rc = view.SetElements(std::move(buffer));
        if (rc.Succeeded())
            result = view.GetArray();
        // The view's end copies the bytes into the array.
    });
    return result;
}

JNIEXPORT jlong JNICALL Java_com_olvane_client_filekit_File_getSizeN(JNIEnv*, jobject, jlong fd)
{
    struct stat st;
    if (fd == -1 || ::fstat(ToFd(fd), &st) != 0)
        return -1;
    return static_cast<jlong>(st.st_size);
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_truncateN(JNIEnv* env, jobject, jlong fd)
{
    RunNative(env, [&](RetCodeFull& rc) {
        if (fd == -1) {
            rc = O_E_NOT_OPEN;
            return;
        }
        const int handle = ToFd(fd);
        const off_t at = ::lseek(handle, 0, SEEK_CUR);
        if (at == -1 || ::ftruncate(handle, at) != 0)
            rc = SysFailure(errno);
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_filekit_File_deleteN(JNIEnv* env, jobject, jstring path)
{
    RunNative(env, [&](RetCodeFull& rc) {
        rc = CFile::Delete(PathArg(env, path));
    });
}

JNIEXPORT jobject JNICALL Java_com_olvane_client_filekit_File_getBasicFileInfoN(JNIEnv* env, jobject, jlong fd)
{
    jobject result = nullptr;
    RunNative(env, [&](RetCodeFull& rc) {
        filekit::BasicFileInfo_t info;
        rc = filekit::CFileOps::GetBasicFileInformation(ToFd(fd), info);
        if (rc.Failed())
            return;
        opl::CSimpleSmartPtrT<jnih::CObject> object;
        rc = jnih::CObject::CreateNewInstance(object, env, kBasicInfoClassName, kBasicInfoCtorSing);
        if (rc.Failed())
            return;
        if (rc.Succeeded())
            rc = object->SetLongField("size", info.size);
        if (rc.Succeeded())
            rc = object->SetIntField("numberOfLinks", static_cast<int>(info.numberOfLinks));
        if (rc.Succeeded())
            rc = object->SetLongField("createTime", info.createTime);
        if (rc.Succeeded())
            rc = object->SetLongField("lastModified", info.lastModified);
        if (rc.Succeeded())
            rc = object->SetLongField("lastAccess", info.lastAccess);
        if (rc.Succeeded())
            result = object->Detach();
    });
    return result;
}

} // extern "C"
