// CFile::LockExclusive with a bound: flock has no timed form, so the blocking flock runs on a
// thread of its own, in the kernel's queue, while the caller watches the file for progress.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "opl/system/io/File.h"
#include "opl/system/io/LockForks.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/ipc/OplLibrary.h"

namespace opl::system::io {

namespace {

void TakeBeforeFork();
void GiveBackInParent();
void ForgetInChild();

} // namespace

// Made at the library's load, by its own initialiser below or by an earlier one of code that
// needs these first: never amid its making at a fork.
bool RegisterLockForkHandlers() noexcept
{
    static const bool registered = ::pthread_atfork(TakeBeforeFork, GiveBackInParent, ForgetInChild) == 0;
    return registered;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting caller looks whether the file has changed.
constexpr std::chrono::milliseconds kLookStep{20};
// Tries of the lock, each after giving the processor away, before a wait joins the queue: a lock
// that live writers pass on within microseconds is had without starting a thread, whose hand-over
// would keep the lock idle until the caller runs again.
constexpr int kQuickTries = 100;

// What a holder that goes on changes: its writes, cuts and moves change the size or a time.
struct CStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const CStamp& other) const
    {
        return dev == other.dev && ino == other.ino && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

CStamp StampOf(int fd)
{
    CStamp stamp;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    return stamp;
}

// One blocking flock of a second descriptor of an open file, on its own thread. wanted is guarded
// by WaitsMutex(); so is every open and close of fd, so that a fork finds it either open and
// listed in Open(), or closed. The thread tells its result (result, then done) before it takes
// the mutex: the caller may be a fork handler of another's on the forking thread, waiting while
// the fork holds the mutex.
struct CLockWait {
    CLockWait(int second, const struct stat& st, int status)
        : process(::getpid()), fd(second), dev(st.st_dev), ino(st.st_ino), flags(status)
    {
    }

    const pid_t process; // whose thread waits: only that process's callers take it over
    const int fd;        // the waiting open file; the thread owns it until a taker is handed it
    const dev_t dev;     // the file
    const ino_t ino;
    const int flags;    // its status flags, which a taker's open must share
    bool wanted = true; // a caller waits for it
    std::atomic<bool> done{false};
    int result = 0; // told by done
    std::condition_variable_any ended;
};

// Held only briefly, and nothing is waited for while it is held: a fork takes it (see
// ForgetInChild), so that a child never finds it held by a thread that it does not have. It and
// the fork handlers are there from the moment this code is loaded: made or registered at the
// first lock instead, a child forked meanwhile would wait for ever at its own first lock, for a
// first making that another thread of its parent was amid. Trivially destructible, so a waiting
// thread that ends while the process exits still finds it.
constinit CForkHeldMutex waitsMutex;
static_assert(std::is_trivially_destructible_v<CForkHeldMutex>);

CForkHeldMutex& WaitsMutex()
{
    return waitsMutex;
}

// The waits whose second descriptor is open, queued or handed over but not yet closed. Both lists
// are made at their first use under WaitsMutex(), which a fork holds, so never amid a fork.
std::vector<CLockWait*>& Open()
{
    static auto* const waits = new std::vector<CLockWait*>;
    return *waits;
}

// Waits given up whose thread is still in the queue.
std::vector<std::shared_ptr<CLockWait>>& GivenUp()
{
    static auto* const waits = new std::vector<std::shared_ptr<CLockWait>>;
    return *waits;
}

void Forget(const std::shared_ptr<CLockWait>& wait)
{
    std::vector<std::shared_ptr<CLockWait>>& waits = GivenUp();
    waits.erase(std::remove(waits.begin(), waits.end(), wait), waits.end());
}

// Closes the wait's second descriptor; WaitsMutex() is held.
void CloseSecond(CLockWait& wait)
{
    std::vector<CLockWait*>& open = Open();
    open.erase(std::remove(open.begin(), open.end(), &wait), open.end());
    ::close(wait.fd);
}

// The waits of a parent are not its forked child's: the child has none of their threads, so it
// forgets them, and closes its copies of their descriptors, so that it never holds a lock that
// one of them is given. Nothing is freed: the parent's threads still own the waits in the
// child's copy of the memory, and a condition variable that they waited on is never destroyed.
// A child handler that ran before this one (another set's, on the forking thread, which passes
// the mutex) may have made waits of the child's own: those stay.
// The library lock first, as every set of fork handlers of ours takes it: a file may be locked
// while it is held.
void TakeBeforeFork()
{
    COplLibrary::TakeForFork();
    WaitsMutex().TakeForFork();
}

void GiveBackInParent()
{
    WaitsMutex().GiveBackAfterFork();
    COplLibrary::GiveBackAfterFork();
}

void ForgetInChild()
{
    const pid_t child = ::getpid();
    const auto parents = [child](const CLockWait& wait) {
        return wait.process != child;
    };
    std::vector<CLockWait*>& open = Open();
    for (CLockWait* wait : open) {
        if (parents(*wait)) {
            ::close(wait->fd);
        }
    }
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&](const CLockWait* wait) {
                                  return parents(*wait);
                              }),
               open.end());
    // Each given-up wait of the parent is still owned by its thread's copy of the pointer, so no
    // wait is destroyed here.
    std::vector<std::shared_ptr<CLockWait>>& givenUp = GivenUp();
    givenUp.erase(std::remove_if(givenUp.begin(), givenUp.end(),
                                 [&](const std::shared_ptr<CLockWait>& wait) {
                                     return parents(*wait);
                                 }),
                  givenUp.end());
    WaitsMutex().GiveBackAfterFork();
    COplLibrary::GiveBackAfterFork();
}

[[maybe_unused]] const bool forkHandlersRegistered = RegisterLockForkHandlers();

void WaitInQueue(const std::shared_ptr<CLockWait>& wait)
{
    int result;
    do {
        result = ::flock(wait->fd, LOCK_EX) == 0 ? 0 : errno;
    } while (result == EINTR);
    wait->result = result;
    wait->done.store(true, std::memory_order_release);
    const std::lock_guard<CForkHeldMutex> lock(WaitsMutex());
    if (wait->wanted) {
        wait->ended.notify_all();
        return;
    }
    // Nobody waits for it any more: the lock goes straight back.
    Forget(wait);
    if (result == 0) {
        ::flock(wait->fd, LOCK_UN);
    }
    CloseSecond(*wait);
}

// A wait of this process that was given up on the same file, opened alike, taken over by the caller.
std::shared_ptr<CLockWait> TakeOver(int fd)
{
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || flags == -1) {
        return nullptr;
    }
    const std::lock_guard<CForkHeldMutex> lock(WaitsMutex());
    const pid_t process = ::getpid();
    for (const std::shared_ptr<CLockWait>& wait : GivenUp()) {
        if (wait->process == process && wait->dev == st.st_dev && wait->ino == st.st_ino && wait->flags == flags) {
            std::shared_ptr<CLockWait> taken = wait;
            taken->wanted = true;
            Forget(taken);
            return taken;
        }
    }
    return nullptr;
}

// A waiting thread may outlive a wait by far, and the program may unload the library that runs it
// meanwhile: from the first such thread on, that library stays loaded. A flag and not a static
// made once: a child forked while another thread is in here must not wait for that thread.
// Two threads may both keep it loaded, which changes nothing.
void KeepThisCodeLoaded()
{
    static constinit std::atomic<bool> kept{false};
    if (kept.load(std::memory_order_acquire)) {
        return;
    }
    static const char anchor = 0;
    Dl_info info;
    if (::dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) {
        (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    kept.store(true, std::memory_order_release);
}

// Starts the queued wait over a second descriptor of fd: the wait, or null with errno set.
std::shared_ptr<CLockWait> StartWait(int fd)
{
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || flags == -1) {
        return nullptr;
    }
    KeepThisCodeLoaded();
    std::shared_ptr<CLockWait> wait;
    {
        const std::lock_guard<CForkHeldMutex> lock(WaitsMutex());
        const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (second == -1) {
            return nullptr;
        }
        try {
            wait = std::make_shared<CLockWait>(second, st, flags);
            Open().push_back(wait.get());
        } catch (const std::bad_alloc&) {
            ::close(second);
            errno = ENOMEM;
            return nullptr;
        }
    }
    try {
        std::thread(WaitInQueue, wait).detach();
    } catch (const std::system_error& e) {
        const std::lock_guard<CForkHeldMutex> lock(WaitsMutex());
        CloseSecond(*wait);
        // No thread left (EAGAIN) must not read as the EWOULDBLOCK, the same number, of a file
        // system that will not wait.
        errno = e.code().value() == EAGAIN ? ENOMEM : e.code().value();
        return nullptr;
    }
    return wait;
}

} // namespace

int CFile::LockExclusive(std::chrono::milliseconds within)
{
    std::shared_ptr<CLockWait> wait = TakeOver(m_fd);
    if (wait == nullptr) {
        int refused = Lock(m_fd, LOCK_EX | LOCK_NB);
        if (within <= std::chrono::milliseconds(0)) {
            return refused;
        }
        for (int i = 0; i < kQuickTries && refused == EWOULDBLOCK; ++i) {
            std::this_thread::yield();
            refused = Lock(m_fd, LOCK_EX | LOCK_NB);
        }
        if (refused != EWOULDBLOCK) {
            return refused;
        }
        wait = StartWait(m_fd);
        if (wait == nullptr) {
            return errno;
        }
    }
    // The bound counts from the last change of the file: a holder that writes keeps the wait.
    CStamp seen = StampOf(m_fd);
    Clock::time_point quietSince = Clock::now();
    std::unique_lock<CForkHeldMutex> lock(WaitsMutex());
    while (!wait->done.load(std::memory_order_acquire)) {
        wait->ended.wait_for(lock, kLookStep);
        if (wait->done.load(std::memory_order_acquire)) {
            break;
        }
        const CStamp now = StampOf(m_fd);
        if (!(now == seen)) {
            seen = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= within) {
            // Given up: the thread keeps the place in the queue for the next wait of this file.
            wait->wanted = false;
            GivenUp().push_back(wait);
            lock.unlock();
            Close();
            return ETIMEDOUT;
        }
    }
    // An EWOULDBLOCK here is the file system's own answer to the blocking lock: it would not
    // wait for the holder.
    int result = wait->result;
    if (result == 0) {
        // The lock belongs to the waiting open file (ours, or that of an earlier wait taken over),
        // which takes the place of ours at our position. It keeps our close-on-exec, which dup2
        // would clear, so that a program started meanwhile gets no copy of the file.
        const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
        const int fdFlags = ::fcntl(m_fd, F_GETFD);
        const int keep = fdFlags == -1 || (fdFlags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
        if (::dup3(wait->fd, m_fd, keep) == -1) {
            result = errno;
        } else if (position != -1) {
            ::lseek(m_fd, position, SEEK_SET);
        }
    }
    CloseSecond(*wait);
    return result;
}

int CFile::Unlock()
{
    return Lock(m_fd, LOCK_UN);
}

} // namespace opl::system::io
