// The natives of libclient.filekit called through a real JVM, as the Java client calls them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jnihelpers/testkit/JvmFixture.h"
#include "opl/testing/Fifo.h"
#include "opl/testing/Locks.h"
#include "opl/testing/Wait.h"

namespace {

using jnih::testkit::CJvmTest;
namespace fs = std::filesystem;

constexpr long long kNameExists = 0x100B;
constexpr long long kNotFound = 0x100C;
constexpr long long kNotOpen = 0x100D;
constexpr long long kSharing = 0x100E;
constexpr long long kAccessDenied = 0x100F;
constexpr long long kInvalidParameter = 0x1004;
constexpr long long kFailure = 0x1001;

struct SThrown {
    bool thrown = false;
    long long code = 0;
    long long sysErr = 0;
    std::string dump;
};

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class FileKit : public CJvmTest {
protected:
    void SetUp() override
    {
        CJvmTest::SetUp();
        static const std::string loaded = jnih::testkit::LoadJniLibrary("client_filekit");
        ASSERT_EQ(loaded, "");
        m_file = env->FindClass("com/olvane/client/filekit/File");
        m_special = env->FindClass("com/olvane/client/filekit/SpecialFileOps/MacSpecialFileOps");
        ASSERT_NE(m_file, nullptr);
        ASSERT_NE(m_special, nullptr);
        std::string pattern = (fs::temp_directory_path() / "filekit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        CJvmTest::TearDown();
    }

    std::string In(const std::string& name) const { return m_dir + "/" + name; }

    // The exception the last native threw, taken and cleared.
    SThrown Thrown()
    {
        SThrown result;
        jthrowable pending = env->ExceptionOccurred();
        if (pending == nullptr)
            return result;
        env->ExceptionClear();
        result.thrown = true;
        jclass cls = env->FindClass("com/olvane/client/filekit/NativeRCException");
        if (!env->IsInstanceOf(pending, cls)) {
            env->Throw(pending);
            result.dump = jnih::testkit::TakeException(env);
            result.code = -1;
            return result;
        }
        result.code = env->GetLongField(pending, env->GetFieldID(cls, "code", "J"));
        result.sysErr = env->GetLongField(pending, env->GetFieldID(cls, "sysErr", "J"));
        env->Throw(pending);
        result.dump = jnih::testkit::TakeException(env);
        return result;
    }

    jstring J(const char* text) { return text == nullptr ? nullptr : env->NewStringUTF(text); }
    jstring J(const std::string& text) { return env->NewStringUTF(text.c_str()); }
    jmethodID M(const char* name, const char* sig) { return env->GetStaticMethodID(m_file, name, sig); }

    // Each call is followed by an exception check, as JNI asks; Thrown() then takes it.
    template <class R>
    R After(R result)
    {
        (void)env->ExceptionCheck();
        return result;
    }
    template <class... A>
    void Void(jclass cls, jmethodID method, A... args)
    {
        env->CallStaticVoidMethod(cls, method, args...);
        (void)env->ExceptionCheck();
    }

    bool Exists(jstring path)
    {
        return After(env->CallStaticBooleanMethod(m_file, M("existsN", "(Ljava/lang/String;)Z"), path)) == JNI_TRUE;
    }
    void Mkdir(const std::string& path) { Void(m_file, M("mkdirN", "(Ljava/lang/String;)V"), J(path)); }
    void Rename(const std::string& from, const std::string& to, bool overwrite)
    {
        Void(m_file, M("renameToN", "(Ljava/lang/String;Ljava/lang/String;Z)V"), J(from), J(to),
             static_cast<jboolean>(overwrite));
    }
    void Copy(const std::string& from, const std::string& to, bool overwrite)
    {
        Void(m_file, M("copyToN", "(Ljava/lang/String;Ljava/lang/String;Z)V"), J(from), J(to),
             static_cast<jboolean>(overwrite));
    }
    void Delete(const std::string& path) { Void(m_file, M("deleteN", "(Ljava/lang/String;)V"), J(path)); }
    jlong Open(jstring path, jlong access, jlong action, jlong share)
    {
        return After(
            env->CallStaticLongMethod(m_file, M("openN", "(Ljava/lang/String;JJJ)J"), path, access, action, share));
    }
    jlong Open(const std::string& path, jlong access, jlong action, jlong share)
    {
        return Open(J(path), access, action, share);
    }
    void Close(jlong fd) { Void(m_file, M("closeN", "(J)V"), fd); }
    void WriteBytes(jlong fd, jbyteArray data) { Void(m_file, M("writeN", "(J[B)V"), fd, data); }
    void WriteText(jlong fd, const std::string& text) { WriteBytes(fd, Bytes(text)); }
    void Seek(jlong fd, jlong offset, jint origin) { Void(m_file, M("seekN", "(JJI)V"), fd, offset, origin); }
    jlong Position(jlong fd) { return After(env->CallStaticLongMethod(m_file, M("getPositionN", "(J)J"), fd)); }
    jlong Size(jlong fd) { return After(env->CallStaticLongMethod(m_file, M("getSizeN", "(J)J"), fd)); }
    void Truncate(jlong fd) { Void(m_file, M("truncateN", "(J)V"), fd); }
    jbyteArray ReadBytes(jlong fd, jlong count)
    {
        return After(
            static_cast<jbyteArray>(env->CallStaticObjectMethod(m_file, M("readBytesN", "(JJ)[B"), fd, count)));
    }
    // The bytes read as text; "<null>" for no array.
    std::string ReadText(jlong fd, jlong count)
    {
        jbyteArray array = ReadBytes(fd, count);
        if (array == nullptr)
            return "<null>";
        std::string text(static_cast<std::size_t>(env->GetArrayLength(array)), '\0');
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(text.size()), reinterpret_cast<jbyte*>(text.data()));
        return text;
    }
    jobject Info(jlong fd)
    {
        return After(env->CallStaticObjectMethod(
            m_file, M("getBasicFileInfoN", "(J)Lcom/olvane/client/filekit/File$BasicFileInfo;"), fd));
    }
    void Exchange(const std::string& a, const std::string& b)
    {
        Void(m_special, env->GetStaticMethodID(m_special, "exchangeDataN", "(Ljava/lang/String;Ljava/lang/String;)V"),
             J(a), J(b));
    }
    jbyteArray Bytes(const std::string& text)
    {
        jbyteArray array = env->NewByteArray(static_cast<jsize>(text.size()));
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(text.size()), reinterpret_cast<const jbyte*>(text.data()));
        return array;
    }

    jclass m_file = nullptr;
    jclass m_special = nullptr;
    std::string m_dir;
};

TEST_F(FileKit, ExistsNeverThrows)
{
    Write(In("there"), "x");
    struct SCase {
        const char* what;
        jstring path;
        bool expected;
    };
    const SCase cases[] = {
        {"existing", J(In("there")), true},
        {"missing", J(In("absent")), false},
        {"empty", J(""), false},
        {"null", nullptr, false},
        {"lone surrogate", jnih::testkit::NewJString(env, u"/tmp\xD800"), false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Exists(c.path), c.expected);
        EXPECT_FALSE(Thrown().thrown);
    }
}

TEST_F(FileKit, PathOperations)
{
    Write(In("a"), "alpha");
    Write(In("b"), "beta");
    fs::create_directory(In("dir"));

    struct SCase {
        const char* what;
        std::function<void()> call;
        long long code; // 0: nothing thrown
    };
    const std::vector<SCase> cases = {
        {"mkdir of an existing directory",
         [&] {
             Mkdir(In("dir"));
         },
         kNameExists},
        {"mkdir below a missing one",
         [&] {
             Mkdir(In("none/sub"));
         },
         kNotFound},
        {"mkdir",
         [&] {
             Mkdir(In("made"));
         },
         0},
        {"rename onto a file without overwrite",
         [&] {
             Rename(In("a"), In("b"), false);
         },
         kNameExists},
        {"copy onto a file without overwrite",
         [&] {
             Copy(In("a"), In("b"), false);
         },
         kNameExists},
        {"copy of a missing file",
         [&] {
             Copy(In("none"), In("c"), false);
         },
         kNotFound},
        {"copy onto itself",
         [&] {
             Copy(In("a"), In("a"), true);
         },
         kInvalidParameter},
        {"delete of a missing file",
         [&] {
             Delete(In("none"));
         },
         kNotFound},
        {"delete of a directory that is not empty",
         [&] {
             Delete(In("dir"));
         },
         kFailure},
    };
    Write(In("dir/inside"), "x");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        const SThrown thrown = Thrown();
        EXPECT_EQ(thrown.code, c.code) << thrown.dump;
    }
    EXPECT_EQ(Read(In("a")), "alpha");
    EXPECT_EQ(Read(In("b")), "beta");
    EXPECT_TRUE(fs::is_directory(In("made")));
    EXPECT_EQ(fs::status(In("made")).permissions() & fs::perms::all, fs::perms::owner_all);

    const SThrown missing = [&] {
        Mkdir(In("none/sub"));
        return Thrown();
    }();
    EXPECT_NE(missing.dump.find("path: " + In("none/sub")), std::string::npos) << missing.dump;
    EXPECT_NE(missing.dump.find("Where: CFile::CreateDirectory"), std::string::npos) << missing.dump;
}

// A path with U+0000 in it is refused by every native: the system would act on the part before
// it, the existing file x beside it.
TEST_F(FileKit, PathsWithNulAreRefused)
{
    const std::string other = In("other");
    const auto nul = [&] {
        return jnih::testkit::NewJString(env, std::u16string(m_dir.begin(), m_dir.end()) + u"/x" +
                                                  std::u16string(1, u'\0') + u"y");
    };
    const jmethodID mkdir = M("mkdirN", "(Ljava/lang/String;)V");
    const jmethodID rename = M("renameToN", "(Ljava/lang/String;Ljava/lang/String;Z)V");
    const jmethodID copy = M("copyToN", "(Ljava/lang/String;Ljava/lang/String;Z)V");
    const jmethodID del = M("deleteN", "(Ljava/lang/String;)V");
    const jmethodID exchange =
        env->GetStaticMethodID(m_special, "exchangeDataN", "(Ljava/lang/String;Ljava/lang/String;)V");
    struct SCase {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<SCase> cases = {
        {"exists",
         [&] {
             EXPECT_FALSE(Exists(nul()));
         }},
        {"mkdir",
         [&] {
             Void(m_file, mkdir, nul());
         }},
        {"rename from",
         [&] {
             Void(m_file, rename, nul(), J(In("moved")), JNI_TRUE);
         }},
        {"rename to",
         [&] {
             Void(m_file, rename, J(other), nul(), JNI_TRUE);
         }},
        {"copy from",
         [&] {
             Void(m_file, copy, nul(), J(In("copied")), JNI_TRUE);
         }},
        {"copy to",
         [&] {
             Void(m_file, copy, J(other), nul(), JNI_TRUE);
         }},
        {"open",
         [&] {
             (void)Open(nul(), 3, 4, 1);
         }},
        {"delete",
         [&] {
             Void(m_file, del, nul());
         }},
        {"exchange first",
         [&] {
             Void(m_special, exchange, nul(), J(other));
         }},
        {"exchange second",
         [&] {
             Void(m_special, exchange, J(other), nul());
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Write(In("x"), "keep");
        Write(other, "other");
        c.call();
        const SThrown thrown = Thrown();
        EXPECT_EQ(thrown.code, kInvalidParameter) << thrown.dump;
        EXPECT_NE(thrown.dump.find("the path holds a NUL character"), std::string::npos) << thrown.dump;
        EXPECT_EQ(Read(In("x")), "keep");
        EXPECT_EQ(Read(other), "other");
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"other", "x"}));
        for (const std::string& name : names)
            fs::remove_all(In(name));
    }
}

TEST_F(FileKit, RenameAndCopyWithOverwrite)
{
    Write(In("a"), "alpha");
    Write(In("b"), "beta");
    ::chmod(In("a").c_str(), 0640);
    const timespec times[2] = {{1000, 0}, {1500, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, In("a").c_str(), times, 0), 0);

    Copy(In("a"), In("b"), true);
    EXPECT_FALSE(Thrown().thrown);
    EXPECT_EQ(Read(In("b")), "alpha");
    struct stat st;
    ASSERT_EQ(::stat(In("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);

    Copy(In("a"), In("fresh"), false);
    EXPECT_FALSE(Thrown().thrown);
    EXPECT_EQ(Read(In("fresh")), "alpha");

    Write(In("b"), "beta");
    Rename(In("b"), In("a"), true);
    EXPECT_FALSE(Thrown().thrown);
    EXPECT_EQ(Read(In("a")), "beta");
    EXPECT_FALSE(fs::exists(In("b")));

    Delete(In("fresh"));
    EXPECT_FALSE(Thrown().thrown);
    EXPECT_FALSE(fs::exists(In("fresh")));
}

// The bytes of a file that the system keeps on the disk.
long long Allocated(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

// Data around a hole and a hole at the end: the copy has the same bytes and size, and where the
// file system keeps holes, the holes stay holes.
TEST_F(FileKit, CopyKeepsDataAroundHoles)
{
    {
        std::ofstream out(In("sparse"), std::ios::binary);
        out << "head";
        out.seekp(5 << 20);
        out << "tail";
    }
    ASSERT_EQ(::truncate(In("sparse").c_str(), 8 << 20), 0);
    Copy(In("sparse"), In("copy"), false);
    EXPECT_FALSE(Thrown().thrown);
    EXPECT_EQ(fs::file_size(In("copy")), 8u << 20);
    EXPECT_TRUE(Read(In("copy")) == Read(In("sparse")));
    if (Allocated(In("sparse")) >= (1 << 20))
        GTEST_SKIP() << "this file system keeps no holes";
    EXPECT_LT(Allocated(In("copy")), 1 << 20);
}

// Lets go a copy that waits at one of the FIFOs once the limit has passed (each is opened for
// reading and for writing, and closed), so that a hang fails the test instead of stopping it.
class CHangGuard {
public:
    explicit CHangGuard(std::vector<std::string> fifos)
        : m_fifos(std::move(fifos)), m_thread([this] {
              Watch();
          })
    {
    }
    ~CHangGuard() { (void)Stop(); }
    CHangGuard(const CHangGuard&) = delete;
    CHangGuard& operator=(const CHangGuard&) = delete;

    // Whether the guarded work had to be let go.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, std::chrono::seconds(30), [this] {
                return m_done;
            }))
            return;
        m_fired = true;
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(10), [this] {
            return m_done;
        })) {
            for (const std::string& fifo : m_fifos) {
                for (int flags : {O_RDONLY, O_WRONLY}) {
                    const int fd = ::open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
                    if (fd != -1)
                        ::close(fd);
                }
            }
        }
    }

    const std::vector<std::string> m_fifos;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

// A FIFO, a socket or a directory on either side is refused at once, whether or not the name is
// a link to it, and both sides stay as they were. Without overwrite an existing target of any
// kind is refused as existing.
TEST_F(FileKit, CopyRefusesWhatIsNotARegularFile)
{
    struct SCase {
        const char* what;
        const char* from;
        const char* to;
        bool overwrite;
        long long code;
        long long sysErr;
        const char* info; // nullptr: none looked for
    };
    const char* const source = "the source is not a regular file";
    const char* const destination = "the destination is not a regular file";
    const SCase cases[] = {
        {"FIFO as source", "fifo", "out", true, kFailure, EINVAL, source},
        {"FIFO as source, no overwrite", "fifo", "out", false, kFailure, EINVAL, source},
        {"link to a FIFO as source", "fifo-link", "out", true, kFailure, EINVAL, source},
        {"FIFO as target", "src", "fifo", true, kFailure, EINVAL, destination},
        {"link to a FIFO as target", "src", "fifo-link", true, kFailure, EINVAL, destination},
        {"FIFO with a reader as target", "src", "fifo-read", true, kFailure, EINVAL, destination},
        {"socket as source", "socket", "out", true, kFailure, EINVAL, source},
        {"socket as target", "src", "socket", true, kFailure, EINVAL, destination},
        {"directory as source", "dir", "out", true, kFailure, EISDIR, source},
        {"directory as target", "src", "dir", true, kFailure, EISDIR, destination},
        {"FIFO as target, no overwrite", "src", "fifo", false, kNameExists, EEXIST, nullptr},
    };
    ASSERT_TRUE(opl::testing::MakeFifo(In("fifo")));
    ASSERT_TRUE(opl::testing::MakeFifo(In("fifo-read")));
    fs::create_symlink(In("fifo"), In("fifo-link"));
    ASSERT_TRUE(opl::testing::MakeSocketFile(In("socket")));
    fs::create_directory(In("dir"));
    Write(In("src"), "source bytes");
    const int reader = ::open(In("fifo-read").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CHangGuard guard({In("fifo"), In("fifo-read")});
            Copy(In(c.from), In(c.to), c.overwrite);
            EXPECT_FALSE(guard.Stop()) << "the copy waited at the FIFO";
        }
        const SThrown thrown = Thrown();
        EXPECT_EQ(thrown.code, c.code) << thrown.dump;
        EXPECT_EQ(thrown.sysErr, c.sysErr) << thrown.dump;
        if (c.info != nullptr) {
            EXPECT_NE(thrown.dump.find(c.info), std::string::npos) << thrown.dump;
        }
        EXPECT_FALSE(fs::exists(In("out")));
        EXPECT_EQ(Read(In("src")), "source bytes");
        EXPECT_TRUE(fs::is_fifo(In("fifo")));
        EXPECT_TRUE(fs::is_fifo(In("fifo-read")));
        EXPECT_TRUE(fs::is_socket(In("socket")));
        EXPECT_TRUE(fs::is_empty(In("dir")));
        char got = 0;
        EXPECT_EQ(::read(reader, &got, 1), 0) << "a byte reached the FIFO's reader";
    }
    ::close(reader);
}

// A target that another program holds a read lease on, as a file server does: the copy's open
// asks it to let go and waits until it has, as a blocking open does, instead of failing.
TEST_F(FileKit, CopyWaitsForALeaseToBeGivenUp)
{
    Write(In("src"), "source bytes");
    Write(In("leased"), "old");
    const int held = ::open(In("leased").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &before), 0); // the holder's notice of the break
    if (::fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
        ::close(held);
        ::sigaction(SIGIO, &before, nullptr);
        GTEST_SKIP() << "no leases here";
    }
    std::atomic<bool> done{false};
    std::atomic<bool> broken{false};
    std::thread holder([&] {
        while (!done && ::fcntl(held, F_GETLEASE) == F_RDLCK)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        broken = !done;
        (void)::fcntl(held, F_SETLEASE, F_UNLCK);
    });
    Copy(In("src"), In("leased"), true);
    done = true;
    holder.join();
    ::close(held);
    ::sigaction(SIGIO, &before, nullptr);
    const SThrown thrown = Thrown();
    EXPECT_FALSE(thrown.thrown) << thrown.dump;
    EXPECT_TRUE(broken);
    EXPECT_EQ(Read(In("leased")), "source bytes");
}

// Watches reads of a file through fanotify permission events; each read waits until the watcher
// has answered it, so a test can change the file at a chosen point of a copy without a race.
class CReadWatch {
public:
    // Runs act before answering every read of path. Started() is false where fanotify's
    // permission events are not allowed (they need CAP_SYS_ADMIN).
    CReadWatch(const std::string& path, std::function<void()> act) : m_act(std::move(act))
    {
        m_fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_fan < 0)
            return;
        if (::fanotify_mark(m_fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0 ||
            ::pipe2(m_stop, O_CLOEXEC) != 0) {
            ::close(m_fan);
            m_fan = -1;
            return;
        }
        m_thread = std::thread([this] {
            Serve();
        });
    }
    ~CReadWatch()
    {
        if (m_fan < 0)
            return;
        ::close(m_stop[1]);
        m_thread.join();
        ::close(m_stop[0]);
        ::close(m_fan);
    }
    CReadWatch(const CReadWatch&) = delete;
    CReadWatch& operator=(const CReadWatch&) = delete;

    bool Started() const { return m_fan >= 0; }

private:
    void Serve()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd ready[2] = {{m_fan, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 && errno == EINTR)
                continue;
            if (ready[1].revents != 0)
                return;
            ssize_t n = ::read(m_fan, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
                 event = FAN_EVENT_NEXT(event, n)) {
                m_act();
                const fanotify_response answer{event->fd, FAN_ALLOW};
                (void)::write(m_fan, &answer, sizeof answer);
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    std::function<void()> m_act;
    int m_fan = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// A source cut while it is copied, after its first 2 MiB of data are in the copy: the copy ends
// where the source now ends, with the source's bytes and holes, and holds no zero for bytes that
// are gone. The source: 2 MiB of data, a hole to 6 MiB, data to 10 MiB and a hole to 14 MiB.
TEST_F(FileKit, CopyEndsWhereTheSourceEnded)
{
    constexpr off_t kMiB = 1 << 20;
    struct SCase {
        const char* what;
        off_t cut;
    };
    const SCase cases[] = {
        {"cut in the second data", 8 * kMiB},
        {"cut in the hole before it", 4 * kMiB},
        {"cut in the hole at the end", 12 * kMiB},
    };
    const std::string data(static_cast<std::size_t>(kMiB), 'd');
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(In("copy"));
        {
            std::ofstream out(In("source"), std::ios::binary | std::ios::trunc);
            for (off_t at : {0, 1, 6, 7, 8, 9}) {
                out.seekp(at * kMiB);
                out << data;
            }
        }
        ASSERT_EQ(::truncate(In("source").c_str(), 14 * kMiB), 0);
        std::atomic<bool> cut{false};
        CReadWatch watch(In("source"), [&] {
            struct stat st;
            if (!cut && ::stat(In("copy").c_str(), &st) == 0 && st.st_size >= 2 * kMiB)
                cut = ::truncate(In("source").c_str(), c.cut) == 0;
        });
        if (!watch.Started())
            GTEST_SKIP() << "no fanotify permission events here";
        Copy(In("source"), In("copy"), false);
        const SThrown thrown = Thrown();
        EXPECT_FALSE(thrown.thrown) << thrown.dump;
        ASSERT_TRUE(cut) << "the source was not cut during the copy";
        EXPECT_EQ(fs::file_size(In("copy")), static_cast<std::uintmax_t>(c.cut));
        EXPECT_TRUE(Read(In("copy")) == Read(In("source")));
    }
}

// A file whose size says more than it holds, as a sysfs attribute says 4096: the copy holds the
// bytes that a read gives, and no zero after them.
TEST_F(FileKit, CopyOfAFileThatHoldsLessThanItsSize)
{
    std::string found;
    std::string bytes;
    for (const char* candidate :
         {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/mm/transparent_hugepage/defrag",
          "/sys/power/state", "/sys/kernel/uevent_helper", "/sys/kernel/profiling"}) {
        struct stat st;
        if (::stat(candidate, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        bytes = Read(candidate);
        if (!bytes.empty() && static_cast<off_t>(bytes.size()) < st.st_size) {
            found = candidate;
            break;
        }
    }
    if (found.empty())
        GTEST_SKIP() << "no readable sysfs file whose size says more than it holds";
    Copy(found, In("copy"), false);
    const SThrown thrown = Thrown();
    ASSERT_FALSE(thrown.thrown) << thrown.dump;
    const std::string copy = Read(In("copy"));
    EXPECT_EQ(copy.size(), bytes.size()) << found;
    EXPECT_TRUE(copy == bytes) << found;
}

// The keys of a text's lines, each the text before its first colon: what a /proc file whose
// numbers change from one read to the next keeps.
std::vector<std::string> LineKeys(const std::string& text)
{
    std::vector<std::string> keys;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        keys.push_back(line.substr(0, line.find(':')));
        at = end + 1;
    }
    return keys;
}

// Files whose size says 0, as most of /proc: the copy holds what a read to the end gives, as cat
// reads them, onto a new target and over an existing one.
TEST_F(FileKit, CopyOfAFileThatHoldsMoreThanItsSize)
{
    struct SCase {
        const char* path;
        bool exact; // else the numbers may change between two reads, and the line keys are compared
    };
    const SCase cases[] = {
        {"/proc/version", true},      {"/proc/filesystems", true}, {"/proc/self/limits", true},
        {"/proc/self/cmdline", true}, {"/proc/cpuinfo", false},    {"/proc/meminfo", false},
        {"/proc/self/status", false},
    };
    for (const SCase& c : cases) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (overwrite ? ", over an existing target" : ", to a new target"));
            struct stat st;
            ASSERT_EQ(::stat(c.path, &st), 0);
            const std::string read = Read(c.path);
            ASSERT_FALSE(read.empty());
            ASSERT_LT(st.st_size, static_cast<off_t>(read.size()));
            fs::remove(In("copy"));
            if (overwrite)
                Write(In("copy"), "the bytes that were there before");
            Copy(c.path, In("copy"), overwrite);
            const SThrown thrown = Thrown();
            ASSERT_FALSE(thrown.thrown) << thrown.dump;
            const std::string copy = Read(In("copy"));
            if (c.exact) {
                EXPECT_TRUE(copy == read) << copy;
            } else {
                EXPECT_EQ(LineKeys(copy), LineKeys(read));
            }
        }
    }
}

// A source that grows while it is copied, at its first read: the copy holds what the source
// held at the start and what came after it up to where a read found the end, and no byte that
// the source never held. The sources: data only, and data before a hole at the end.
TEST_F(FileKit, CopyOfASourceThatGrows)
{
    constexpr off_t kMiB = 1 << 20;
    struct SCase {
        const char* what;
        off_t data;   // the data at the start
        off_t size;   // the size at the start: a hole after the data
        off_t append; // the bytes added after the size at the first read
    };
    const SCase cases[] = {
        {"data only", 3 * kMiB, 3 * kMiB, 2 * kMiB + 17},
        {"data and a hole", kMiB, 4 * kMiB, kMiB},
        {"a few bytes", 5, 5, 3},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(In("copy"));
        std::string start(static_cast<std::size_t>(c.data), '\0');
        for (std::size_t i = 0; i < start.size(); ++i)
            start[i] = static_cast<char>('a' + i % 23);
        Write(In("source"), start);
        ASSERT_EQ(::truncate(In("source").c_str(), c.size), 0);
        std::atomic<bool> grown{false};
        CReadWatch watch(In("source"), [&] {
            if (grown.exchange(true))
                return;
            std::ofstream out(In("source"), std::ios::binary | std::ios::app);
            out << std::string(static_cast<std::size_t>(c.append), 'g');
        });
        if (!watch.Started())
            GTEST_SKIP() << "no fanotify permission events here";
        Copy(In("source"), In("copy"), false);
        const SThrown thrown = Thrown();
        EXPECT_FALSE(thrown.thrown) << thrown.dump;
        ASSERT_TRUE(grown) << "the source did not grow during the copy";
        EXPECT_EQ(fs::file_size(In("copy")), static_cast<std::uintmax_t>(c.size + c.append));
        EXPECT_TRUE(Read(In("copy")) == Read(In("source")));
    }
}

TEST_F(FileKit, OpenValues)
{
    // action 3 creates a missing file with mode 0600
    jlong fd = Open(In("new"), 3, 3, 1);
    EXPECT_FALSE(Thrown().thrown);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::stat(In("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    WriteText(fd, "0123456789");
    Close(fd);

    // action 1 of a missing file
    (void)Open(In("missing"), 1, 1, 1);
    const SThrown missing = Thrown();
    EXPECT_EQ(missing.code, kNotFound);
    EXPECT_EQ(missing.sysErr, ENOENT);
    EXPECT_NE(missing.dump.find("file: " + In("missing")), std::string::npos) << missing.dump;

    // access 4 appends, action 4 empties
    fd = Open(In("new"), 4, 1, 1);
    WriteText(fd, "ab");
    Close(fd);
    EXPECT_EQ(Read(In("new")), "0123456789ab");
    fd = Open(In("new"), 2, 4, 1);
    Close(fd);
    EXPECT_EQ(Read(In("new")), "");
    EXPECT_FALSE(Thrown().thrown);

    // share 4 fails at once while another descriptor holds the lock, whichever share took it
    for (jlong holderShare : {0, 4}) {
        SCOPED_TRACE(holderShare);
        const jlong holder = Open(In("new"), 1, 1, holderShare);
        ASSERT_GE(holder, 0);
        (void)Open(In("new"), 1, 1, 4);
        const SThrown locked = Thrown();
        EXPECT_EQ(locked.code, kSharing) << locked.dump;
        EXPECT_EQ(locked.sysErr, EAGAIN);
        Close(holder);
    }
    const jlong free = Open(In("new"), 1, 1, 4);
    EXPECT_GE(free, 0);
    EXPECT_FALSE(Thrown().thrown);
    EXPECT_NE(::fcntl(static_cast<int>(free), F_GETFL) & O_NONBLOCK, 0);
    Close(free);
}

// share 4 does not wait at the open: a FIFO with no writer opens at once. A helper opens the
// writing end only after 20 s, so an open that waits is caught; its marker tells that it did.
TEST_F(FileKit, ShareFourOpensAFifoAtOnce)
{
    ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
    std::string script = "sleep 20; touch '" + In("late") + "'; : > '" + In("fifo") + "'";
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, script.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t helper = -1;
    ASSERT_EQ(::posix_spawn(&helper, shell, nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);

    const jlong fd = Open(In("fifo"), 1, 1, 4);
    const bool waited = fs::exists(In("late"));
    ::kill(-helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    const SThrown opened = Thrown();
    ASSERT_FALSE(opened.thrown) << opened.dump;
    ASSERT_FALSE(waited) << "the open waited for a writer"; // a second open would wait for ever
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(static_cast<int>(fd), F_GETFL) & O_NONBLOCK, 0);
    (void)Open(In("fifo"), 1, 1, 4); // the lock is held
    EXPECT_EQ(Thrown().code, kSharing);
    Close(fd);
}

// An open that asks for the lock changes nothing while another descriptor holds it: a refused
// one leaves the file as it was, a waiting one empties it (action 4) only once it has the lock.
TEST_F(FileKit, AnOpenChangesNothingWhileAnotherHoldsTheLock)
{
    if (!opl::testing::CanSeeLockWaits())
        GTEST_SKIP() << "no /proc/locks here";
    const std::string held(4096, 'h');
    const std::string path = In("held");
    jclass file = static_cast<jclass>(env->NewGlobalRef(m_file));
    const jmethodID open = M("openN", "(Ljava/lang/String;JJJ)J");
    for (jlong action : {2, 3, 4}) {
        for (jlong share : {0, 4}) {
            SCOPED_TRACE("action " + std::to_string(action) + ", share " + std::to_string(share));
            const jlong holder = Open(path, 3, 3, 0);
            ASSERT_GE(holder, 0);
            Seek(holder, 0, 1);
            Truncate(holder);
            WriteText(holder, held);
            ASSERT_FALSE(Thrown().thrown);
            if (share == 4) {
                (void)Open(path, 2, action, share);
                const SThrown refused = Thrown();
                EXPECT_EQ(refused.code, kSharing) << refused.dump;
                EXPECT_EQ(Size(holder), 4096);
                Close(holder);
                EXPECT_TRUE(Read(path) == held);
                continue;
            }
            jlong waited = -1;
            std::string thrown;
            std::thread other([&] {
                JNIEnv* own = jnih::testkit::Env();
                waited = own->CallStaticLongMethod(file, open, own->NewStringUTF(path.c_str()), 2, action, share);
                thrown = jnih::testkit::TakeException(own);
                jnih::testkit::Jvm()->DetachCurrentThread();
            });
            // Only a hang guard: the other open joins the lock's queue at once.
            const bool waits = opl::testing::WaitUntil(
                [&] {
                    return opl::testing::FlockWaitOn(path);
                },
                std::chrono::seconds(60));
            EXPECT_TRUE(waits);
            EXPECT_EQ(Size(holder), 4096) << "changed while the holder has the lock";
            EXPECT_TRUE(Read(path) == held);
            Close(holder);
            other.join();
            EXPECT_EQ(thrown, "");
            ASSERT_GE(waited, 0);
            EXPECT_TRUE(Read(path) == (action == 4 ? "" : held)) << "emptied only by action 4";
            Close(waited);
        }
    }
    env->DeleteGlobalRef(file);
}

TEST_F(FileKit, ReadWriteSeekTruncate)
{
    const jlong fd = Open(In("f"), 3, 2, 1);
    ASSERT_GE(fd, 0);
    WriteText(fd, "hello world");
    EXPECT_EQ(Size(fd), 11);
    EXPECT_EQ(Position(fd), 11);
    Seek(fd, 0, 1);
    EXPECT_EQ(ReadText(fd, 5), "hello");
    EXPECT_EQ(Position(fd), 5);
    EXPECT_EQ(ReadText(fd, 100), " world");
    EXPECT_EQ(ReadText(fd, 100), ""); // the end: an empty array, no exception
    Seek(fd, -5, 3);
    EXPECT_EQ(ReadText(fd, 2), "wo");
    Seek(fd, 1, 2);
    EXPECT_EQ(ReadText(fd, 1), "l");
    EXPECT_FALSE(Thrown().thrown);

    Seek(fd, 10, 1);
    Truncate(fd);
    EXPECT_EQ(Size(fd), 10);
    EXPECT_FALSE(Thrown().thrown);

    for (jint origin : {0, 4}) {
        SCOPED_TRACE(origin);
        Seek(fd, 3, origin);
        const SThrown bad = Thrown();
        EXPECT_EQ(bad.code, kInvalidParameter);
        EXPECT_NE(bad.dump.find("Invalid origin, value " + std::to_string(origin)), std::string::npos) << bad.dump;
        EXPECT_EQ(Position(fd), 10);
    }
    Close(fd);
    Close(fd); // twice: nothing thrown
    EXPECT_FALSE(Thrown().thrown);
}

// The peak resident size of this process in KiB; ResetPeakKiB first sets the peak back to the
// present size where the system allows it.
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

long ResetPeakKiB()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return PeakKiB();
}

// A pipe has no size to go by: what a read takes grows with the bytes that came, never with the
// count asked for, and a read still takes all that is there up to the count.
TEST_F(FileKit, PipeReadsGrowOnlyWithWhatCame)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    (void)::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    const auto capacity = static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ));
    struct SCase {
        const char* what;
        std::size_t queued;
        jlong count;
        std::size_t expected;
    };
    const SCase cases[] = {
        {"six bytes, a 1 GiB count", 6, 1LL << 30, 6},
        {"a full pipe, a 1 GiB count", capacity, 1LL << 30, capacity},
        {"a full pipe, a small count", capacity, 1000, 1000},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes(c.queued, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const long before = ResetPeakKiB();
        const std::string got = ReadText(ends[0], c.count);
        const long grown = PeakKiB() - before;
        EXPECT_FALSE(Thrown().thrown);
        EXPECT_TRUE(got == bytes.substr(0, c.expected)) << got.size() << " bytes";
        EXPECT_LT(grown, 256 * 1024) << "KiB more at the peak";
        std::string rest(bytes.size(), '\0');
        for (std::size_t left = bytes.size() - got.size(); left > 0;) {
            const ssize_t n = ::read(ends[0], rest.data(), left);
            ASSERT_GT(n, 0);
            left -= static_cast<std::size_t>(n);
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

// A read that fails after bytes came answers the bytes; the failure is the next read's answer,
// not lost. A socket hands its error out once: here its peer went with bytes unread, which
// resets the connection after the bytes it sent.
TEST_F(FileKit, AFailureAfterSomeBytesIsTheNextReadsAnswer)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::string bytes(64 * 1024, '\0'); // the first piece of a read, so that the read goes on
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::write(ends[0], "x", 1), 1); // left unread by the peer
    ::close(ends[1]);

    const std::string got = ReadText(ends[0], 1 << 20);
    EXPECT_FALSE(Thrown().thrown);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes";
    EXPECT_EQ(ReadText(ends[0], 1 << 20), "<null>");
    const SThrown reset = Thrown();
    EXPECT_TRUE(reset.thrown);
    EXPECT_EQ(reset.sysErr, ECONNRESET) << reset.dump;
    EXPECT_EQ(ReadText(ends[0], 1 << 20), ""); // then the end
    EXPECT_FALSE(Thrown().thrown);
    ::close(ends[0]);
}

TEST_F(FileKit, BadDescriptorsAndArguments)
{
    const jlong fd = Open(In("f"), 3, 2, 1);
    ASSERT_GE(fd, 0);
    struct SCase {
        const char* what;
        std::function<void()> call;
        long long code;
        long long sysErr; // -1: not looked at
    };
    const jlong beyondInt = (1LL << 32) + fd; // its low 32 bits would name the open file
    const std::vector<SCase> cases = {
        {"write of no bytes",
         [&] {
             WriteBytes(fd, env->NewByteArray(0));
         },
         kInvalidParameter, -1},
        {"write of a null array",
         [&] {
             WriteBytes(fd, nullptr);
         },
         kInvalidParameter, -1},
        {"write to -1",
         [&] {
             WriteText(-1, "x");
         },
         kAccessDenied, EBADF},
        {"write beyond the int range",
         [&] {
             WriteText(beyondInt, "x");
         },
         kAccessDenied, EBADF},
        {"read of 0 bytes",
         [&] {
             (void)ReadBytes(fd, 0);
         },
         kInvalidParameter, -1},
        {"read of -1 bytes",
         [&] {
             (void)ReadBytes(fd, -1);
         },
         kInvalidParameter, -1},
        {"read from -1",
         [&] {
             (void)ReadBytes(-1, 4);
         },
         kNotOpen, -1},
        {"truncate of -1",
         [&] {
             Truncate(-1);
         },
         kNotOpen, -1},
        {"info of -1",
         [&] {
             (void)Info(-1);
         },
         kNotOpen, EBADF},
        {"open of a null path",
         [&] {
             (void)Open(static_cast<jstring>(nullptr), 1, 1, 1);
         },
         kNotFound, ENOENT},
        {"seek of -1",
         [&] {
             Seek(-1, 5, 1);
         },
         0, -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        const SThrown thrown = Thrown();
        EXPECT_EQ(thrown.code, c.code) << thrown.dump;
        if (c.sysErr >= 0) {
            EXPECT_EQ(thrown.sysErr, c.sysErr) << thrown.dump;
        }
    }
    EXPECT_EQ(Position(-1), -1);
    EXPECT_EQ(Size(-1), -1);
    EXPECT_EQ(Size(fd), 0); // nothing reached the open file
    EXPECT_FALSE(Thrown().thrown);
    Close(fd);
    EXPECT_FALSE(Thrown().thrown);
    // A closed number can be handed out again at once by any thread of the JVM, so the read of a
    // closed descriptor uses a number that no file of this process can have.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    (void)ReadBytes(static_cast<jlong>(limit.rlim_cur), 4);
    const SThrown closed = Thrown();
    EXPECT_EQ(closed.code, kAccessDenied) << closed.dump;
    EXPECT_EQ(closed.sysErr, EBADF) << closed.dump;
}

TEST_F(FileKit, BasicFileInfo)
{
    Write(In("f"), "0123456789");
    ASSERT_EQ(::link(In("f").c_str(), In("g").c_str()), 0);
    const timespec times[2] = {{2, 999000000}, {1, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, In("f").c_str(), times, 0), 0);
    const jlong fd = Open(In("f"), 1, 1, 1);
    jobject info = Info(fd);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(Thrown().thrown);
    jclass cls = env->GetObjectClass(info);
    const auto longField = [&](const char* name) {
        return env->GetLongField(info, env->GetFieldID(cls, name, "J"));
    };
    EXPECT_EQ(longField("size"), 10);
    EXPECT_EQ(longField("lastModified"), 1500);
    EXPECT_EQ(longField("lastAccess"), 2999);
    EXPECT_GE(longField("createTime"), 0);
    EXPECT_EQ(env->GetIntField(info, env->GetFieldID(cls, "numberOfLinks", "I")), 2);
    Close(fd);
}

TEST_F(FileKit, ExchangeData)
{
    Write(In("a"), "alpha");
    Write(In("b"), "beta");
    fs::create_symlink(In("b"), In("link"));
    Exchange(In("a"), In("link"));
    const SThrown none = Thrown();
    EXPECT_FALSE(none.thrown) << none.dump;
    EXPECT_EQ(Read(In("a")), "beta");
    EXPECT_EQ(Read(In("b")), "alpha");
    EXPECT_TRUE(fs::is_symlink(In("link")));

    Exchange(In("a"), In("missing"));
    const SThrown missing = Thrown();
    EXPECT_EQ(missing.code, kNotFound);
    EXPECT_NE(missing.dump.find("path1: " + In("a") + ", path2: " + In("missing")), std::string::npos) << missing.dump;
    EXPECT_EQ(Read(In("a")), "beta");
}

TEST_F(FileKit, PositionsPastFourGiB)
{
    const jlong fd = Open(In("sparse"), 3, 2, 1);
    ASSERT_GE(fd, 0);
    const jlong far = (5LL << 30) + 3;
    Seek(fd, far, 1);
    EXPECT_EQ(Position(fd), far);
    WriteText(fd, "z");
    const SThrown written = Thrown();
    if (written.thrown)
        GTEST_SKIP() << "this file system keeps no file past 4 GiB: " << written.dump;
    EXPECT_EQ(Size(fd), far + 1);
    Seek(fd, -1, 3);
    EXPECT_EQ(ReadText(fd, 10), "z");
    Seek(fd, (4LL << 30) + 7, 1);
    Truncate(fd);
    EXPECT_EQ(Size(fd), (4LL << 30) + 7);
    Seek(fd, -(1LL << 30), 2);
    EXPECT_EQ(Position(fd), (3LL << 30) + 7);
    EXPECT_FALSE(Thrown().thrown);
    Close(fd);
}

// A name is the file that java.io.File names by it: in a Latin-1 locale "\u00E9" is the file of
// the byte E9, not its UTF-8 twin C3 A9, and a name that Latin-1 cannot write (U+20AC, U+4E2D) is
// refused rather than made into other bytes; in a UTF-8 locale it is the twin, and both names
// are made.
TEST_F(FileKit, NamesAreTheFilesThatTheJvmNames)
{
    std::string skip;
    std::string failure;
    const std::vector<std::string> latin1 = jnih::testkit::Latin1LocaleEnvironment(&skip, &failure);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(failure, "");
    struct SCase {
        const char* locale;
        std::vector<std::string> environment;
        std::string named; // the bytes of the file that Java names "\u00E9"
        std::string twin;
        std::string listed;
        std::string content;
        std::string others; // what the names of U+20AC and U+4E2D did
        std::set<std::string> left;
    };
    const SCase cases[] = {
        {"Latin-1",
         latin1,
         "\xE9",
         "\xC3\xA9",
         "listed: 00c300a9 00e9",
         "latin1",
         "20ac: exists false, refused 4113\n4e2d: exists false, refused 4113\n",
         {"\xC3\xA9"}},
        {"UTF-8",
         {"LC_ALL=C.UTF-8"},
         "\xC3\xA9",
         "\xE9",
         "listed: 00e9 fffd",
         "utf8",
         "20ac: exists false, created\n4e2d: exists false, created\n",
         {"\xE9", "\xE2\x82\xAC", "\xE4\xB8\xAD"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.locale);
        const std::string folder = In(c.locale);
        fs::create_directory(folder);
        Write(folder + "/" + c.named, c.content);
        const std::string twinContent = c.content == "utf8" ? "latin1" : "utf8";
        Write(folder + "/" + c.twin, twinContent);
        const jnih::testkit::SJavaRun run =
            jnih::testkit::RunJavaProgram("filekittest.FileNames", {folder, "20ac", "4e2d"}, {}, 120000, c.environment);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.listed + "\nexists: true\nread: " + c.content +
                                  "\nreread: rewritten\ndeleted: true\n" + c.others),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(Read(folder + "/" + c.twin), twinContent);
        std::set<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, c.left);
    }
}

} // namespace
