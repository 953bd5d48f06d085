/*
 * Runs helper programs by argument vector through the platform spawn layer and reports their
 * status, plus their standard output when asked. RunCliCommand starts the child, then ReadAll
 * drains its pipe before WaitForExit reaps it, and AppendDecoded turns the kept bytes into text.
 * ExpandFirstWord wraps the file-system utility's word expansion, and IsOsx106Later runs sw_vers
 * through RunCliCommand.
 */
#include "JreStarter/src/linux/MacSystemUtils.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "opl/encode/StrConv.h"
#include "opl/system/io/FsUtils.h"
#include "platform/spawn/Spawn.h"

namespace {

// Reads the pipe to its end; bytes beyond the limit are read and dropped, so the child never
// blocks on a full pipe.
void ReadAll(int fd, opl::CStrA& bytes)
{
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        // bytes never grows past kMaxOutputBytes, so room is at least 0. Once it is 0, the rest is
        // read and dropped; of a 200000-byte output, 65536 bytes are kept.
        size_t room = MacSystemUtils::kMaxOutputBytes - bytes.Length();
        bytes.Append(buffer, static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room);
    }
}

void AppendDecoded(const opl::CStrA& bytes, opl::CStrW& output)
{
    opl::CStrW wide;
    // When the bytes are not UTF-8, each byte becomes one wide character with its value from 0 to
    // 255, so no byte is lost.
    if (opl::CStrConv::Utf8ToUtfW(bytes, wide).Failed()) {
        wide.Empty();
        for (size_t i = 0; i < bytes.Length(); ++i) {
            wide.Append(static_cast<wchar_t>(static_cast<unsigned char>(bytes.Get()[i])));
        }
    }
    output.Append(wide);
}

int WaitForExit(pid_t pid)
{
    int status = 0;
    // waitpid is retried after a signal. ECHILD means the child was reaped elsewhere, and it is
    // reported as kStatusLost to keep it apart from other failures.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == ECHILD) {
            return MacSystemUtils::kStatusLost;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child ended by a signal gives -1, the same value as a child that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int MacSystemUtils::RunCliCommand(const std::vector<opl::CStrA>& argv, opl::CStrW* output, int* startError)
{
    int ignored = 0;
    // Writes go to a local when no startError is given, so the code below needs no null checks.
    int& notStarted = startError != nullptr ? *startError : ignored;
    notStarted = 0;
    if (argv.empty()) {
        notStarted = EINVAL;
        return -1;
    }
    std::vector<std::string> args;
    for (const opl::CStrA& arg : argv) {
        args.emplace_back(arg.Get(), arg.Length());
    }
    platform::spawn::Options options;
    options.captureOutput = output != nullptr;
    // argv[0] is used as a path and is never looked up in PATH.
    options.searchPath = false;
    const platform::spawn::Child child = platform::spawn::Start(args, options);
    if (child.pid <= 0) {
        // A failed start without an error code still reports EINVAL, so a caller always sees a
        // nonzero cause.
        notStarted = child.error != 0 ? child.error : EINVAL;
        return -1;
    }
    // The output is read to its end before the wait, so the child cannot stall on a full pipe
    // while this process waits for it.
    if (output != nullptr) {
        opl::CStrA bytes;
        ReadAll(child.outputFd, bytes);
        ::close(child.outputFd);
        AppendDecoded(bytes, *output);
    }
    return WaitForExit(child.pid);
}

opl::RetCodeFull MacSystemUtils::ExpandFirstWord(opl::CStrW& text)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly ep_("CMacSystemUtils::ExpandEnviromentStrings", rc);
    bool noWord = false;
    rc = opl::system::utils::CFsUtilsBase::ExpandToFirstWord(text, &noWord);
    if (rc.Succeeded() && noWord) {
        text <<= opl::CStrW();
    }
    return rc;
}

bool MacSystemUtils::IsOsx106Later()
{
    opl::CStrW version;
    // Any nonzero status gives false, including -1 when sw_vers cannot be started.
    if (RunCliCommand({opl::CStrA("/usr/bin/sw_vers"), opl::CStrA("-productVersion")}, &version) != 0) {
        return false;
    }
    const wchar_t* s = version.Get();
    return version.Length() >= 6 && s[0] >= L'1' && s[1] >= L'0' && s[2] >= L'.' &&
           ((s[3] >= L'7' && s[4] == L'.') || s[5] == L'.');
}
