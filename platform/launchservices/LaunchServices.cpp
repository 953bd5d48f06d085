#include "platform/launchservices/LaunchServices.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/spawn/Spawn.h"

namespace platform::launchservices {

namespace {

record::BackendSlotT<Backend> g_backend;

// The status of a file that we may not read; it has no text of its own.
constexpr int kNoReadPermission = 5;

// As much of a file as the content type is guessed from, as GIO reads it.
constexpr std::size_t kSniffBytes = 4096;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

bool IsFileUrl(std::string_view url)
{
    return StartsWithNoCase(url, "file:");
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Removes the last segment of the output and the "/" before it.
void DropLastSegment(std::string& output)
{
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

// The path without its "." and ".." segments, as RFC 3986 (5.2.4, remove_dot_segments) has it:
// a ".." drops the segment before it, not what a link there points to, and one above the root
// stays at the root.
std::string WithoutDotSegments(std::string_view input)
{
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            DropLastSegment(output);
        } else if (input == "/..") {
            input = "/";
            DropLastSegment(output);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const std::size_t end = std::min(input.find('/', input.front() == '/' ? 1 : 0), input.size());
            output += input.substr(0, end);
            input.remove_prefix(end);
        }
    }
    return output;
}

// The path a file URL names here: after "file:", "//" with an empty or "localhost" host, or the
// path at once; without the query and the fragment, every %XX decoded, then without its dot
// segments. None for another host, a path that is not absolute, a malformed escape, a NUL or an
// escaped "/", which would join two names of the path that the URL holds as one.
std::optional<std::string> LocalPathOf(std::string_view url)
{
    std::string_view rest = url.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost")))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        const char decoded = static_cast<char>(high << 4 | low);
        if (decoded == '/')
            return std::nullopt;
        path += decoded;
        i += 2;
    }
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return WithoutDotSegments(path);
}

// True for a file URL whose path (up to its query or fragment) holds an escaped "/" in either
// case. Every "%" of a URL starts an escape, so "%2F" is exactly one.
bool IsFileUrlWithEscapedSlash(std::string_view url)
{
    if (!IsFileUrl(url))
        return false;
    const std::string_view path = url.substr(0, url.find_first_of("?#"));
    for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
        if (path.substr(at + 1, 2) == "2F" || path.substr(at + 1, 2) == "2f")
            return true;
    }
    return false;
}

// The text of a URL of the CoreFoundation layer; none for NULL or a text it cannot give.
std::optional<std::string> TextOf(CFURLRef url)
{
    CFStringRef text = CFURLGetString(url);
    if (text == nullptr)
        return std::nullopt;
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return std::nullopt;
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The file URL of an absolute path, as the CoreFoundation layer makes it: "file://" and the
// path with every byte but the unreserved ones and "/" escaped.
std::string FileUrlOf(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), false);
    std::optional<std::string> text = TextOf(url);
    if (url != nullptr)
        CFRelease(url);
    return text.value_or(std::string());
}

// The content type of the path, as GIO's own file information gives it: folders and special
// files by their kind, a regular file by its name and its first bytes.
std::string ContentTypeOf(const std::string& path, const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return "inode/directory";
    if (S_ISFIFO(info.st_mode))
        return "inode/fifo";
    if (S_ISSOCK(info.st_mode))
        return "inode/socket";
    if (S_ISCHR(info.st_mode))
        return "inode/chardevice";
    if (S_ISBLK(info.st_mode))
        return "inode/blockdevice";
    char data[kSniffBytes];
    ssize_t size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        do
            size = ::read(fd, data, sizeof data);
        while (size < 0 && errno == EINTR);
        ::close(fd);
    }
    gchar* guessed = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(data),
                                          static_cast<gsize>(size > 0 ? size : 0), nullptr);
    std::string type = guessed != nullptr ? guessed : "";
    g_free(guessed);
    return type;
}

struct SHandler {
    std::string exec;
    bool terminal = false;
    std::string folder; // the entry's Path=, the working folder it starts in; empty: none
};

// The default application of the content type (the user's choice, else one that declares the
// type), from the desktop entries and mimeapps.list files of the XDG folders; only one that
// takes URLs (%u, %U) when asked. GIO passes over an entry it cannot load or launch (a TryExec
// or program that is not there, an Exec value it cannot split).
std::optional<SHandler> DefaultHandler(const std::string& contentType, bool takingUrls)
{
    if (contentType.empty())
        return std::nullopt;
    GAppInfo* info = g_app_info_get_default_for_type(contentType.c_str(), takingUrls);
    if (info == nullptr)
        return std::nullopt;
    std::optional<SHandler> handler;
    if (const char* exec = g_app_info_get_commandline(info)) {
        handler.emplace();
        handler->exec = exec;
        handler->terminal =
            G_IS_DESKTOP_APP_INFO(info) && g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal");
        if (gchar* folder = G_IS_DESKTOP_APP_INFO(info)
                                ? g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), G_KEY_FILE_DESKTOP_KEY_PATH)
                                : nullptr) {
            handler->folder = folder;
            g_free(folder);
        }
    }
    g_object_unref(info);
    return handler;
}

// The scheme of an absolute URL in lower case: a letter, then letters, digits, "+", "-" and
// "." up to the ":"; none without one.
std::optional<std::string> SchemeOf(std::string_view url)
{
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url.front())))
        return std::nullopt;
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// Runs the application and answers kOpened when it ends well within the wait or still runs
// then, kApplicationFailed when it fails within it.
int Launch(const std::vector<std::string>& argv, std::chrono::milliseconds failureWait,
           const std::string& folder = std::string())
{
    spawn::Options options;
    options.workingFolder = folder;
    // An open must not hold its caller (the options app's one request at a time) for as long as
    // the application runs. The application outlives its caller, as one the desktop opens: in a
    // session of its own, with none of the caller's descriptors (a pipe of a shell's $(...)), in
    // the home folder without a folder of its entry.
    options.newSession = true;
    const int status = spawn::WaitAtMost(spawn::Start(argv, options).pid, failureWait);
    // A host that ignores SIGCHLD leaves no status to read; the application did start, and
    // counts as opened, as one that still runs does. Another try would open it twice.
    return status == 0 || status == spawn::kStillRunning || status == spawn::kStatusUnknown ? kOpened
                                                                                            : kApplicationFailed;
}

// Runs the handler's command for the file or URL in the entry's folder. An entry that cannot
// take it as an argument of its own is refused, and so is one whose program or folder would be
// found from our working folder; no other application is chosen in its place.
int LaunchHandler(const SHandler& handler, const std::string& path, const std::string& url,
                  std::chrono::milliseconds failureWait)
{
    std::vector<std::string> command = HandlerCommand(handler.exec, path, url);
    if (command.empty())
        return kInvalidRequest;
    const std::string& program = command.front();
    const bool relativeProgram = program.find('/') != std::string::npos && program.front() != '/';
    if ((relativeProgram && handler.folder.empty()) || (!handler.folder.empty() && handler.folder.front() != '/'))
        return kInvalidRequest;
    // Debian's terminal alternative, which takes the command after -e. The entry's program is
    // found as the start finds one of its own, from the entry's folder, else ours, and reaches
    // the terminal by its path.
    if (handler.terminal) {
        if (program.find('/') == std::string::npos) {
            std::optional<std::string> found = spawn::FindOnPath(program, handler.folder);
            if (!found)
                return kApplicationFailed;
            command.front() = std::move(*found);
        }
        command.insert(command.begin(), {"x-terminal-emulator", "-e"});
    }
    return Launch(command, failureWait, handler.folder);
}

// True for a path with a "." or ".." segment.
bool HasDotSegment(std::string_view path)
{
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// An absolute path without "." and ".." segments for the one given, naming what the kernel finds
// there now: its folder as realpath resolves it, through the links as the kernel goes, and its
// last name (a path that ends in a folder's "/", "." or ".." resolved whole). A path without such
// segments stays as it is. An application that removed them by the URL rules would open
// another file. None where the folder cannot be resolved.
std::optional<std::string> WithoutDotSegmentsOfTheKernel(const std::string& path)
{
    if (!HasDotSegment(path))
        return path;
    const std::size_t slash = path.rfind('/');
    const std::string last = path.substr(slash + 1);
    const bool whole = last.empty() || last == "." || last == "..";
    const std::string folder = whole ? path : slash == 0 ? std::string("/") : path.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return std::nullopt;
    std::string resolved = real;
    std::free(real);
    if (!whole)
        resolved += (resolved == "/" ? "" : "/") + last;
    return resolved;
}

// True when the path names one file in every process: its resolution, as the kernel goes, follows
// none of procfs's links to a process's own descriptors and folders (/proc/<pid>/fd/N, cwd, root,
// exe, where /dev/fd and /dev/stdin lead too) and ends outside procfs, whose /proc/self and
// /proc/<pid> are the caller's. False where the kernel cannot tell (no openat2).
bool NamesOneFileInEveryProcess(const std::string& path)
{
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (fd < 0)
        return false;
    struct statfs fs;
    const bool one = ::fstatfs(fd, &fs) == 0 && fs.f_type != PROC_SUPER_MAGIC;
    ::close(fd);
    return one;
}

// The absolute path that the application gets for the file that the absolute path names now
// (named), with that file's information in *info. A path that names one file in every process
// keeps the user's names (WithoutDotSegmentsOfTheKernel). Any other names something of this
// process, which the application does not share: it becomes the file's own path as realpath
// resolves it, and a file without one (a pipe, a socket, a deleted file, a file of procfs) has
// none. Either is checked to be the named file (device and inode): a link changed in between
// would name another.
std::optional<std::string> PathForTheApplication(const std::string& path, const struct stat& named, struct stat* info)
{
    std::optional<std::string> given;
    if (NamesOneFileInEveryProcess(path)) {
        given = WithoutDotSegmentsOfTheKernel(path);
    } else if (char* real = ::realpath(path.c_str(), nullptr)) {
        given = real;
        std::free(real);
        // A path without links names one file in every process, unless that file is procfs's.
        struct statfs fs;
        if (::statfs(given->c_str(), &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC)
            given.reset();
    }
    if (!given || ::stat(given->c_str(), info) != 0 || info->st_dev != named.st_dev || info->st_ino != named.st_ino)
        return std::nullopt;
    return given;
}

// Opens the local file at the absolute path, whose file information is given, with the default
// application of its type.
int OpenLocalFile(const std::string& path, const struct stat& info, std::chrono::milliseconds failureWait)
{
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        return kNoReadPermission;
    const std::optional<SHandler> handler = DefaultHandler(ContentTypeOf(path, info), false);
    return handler ? LaunchHandler(*handler, path, FileUrlOf(path), failureWait) : kNoApplication;
}

// True for a word of an Exec value that hands the file over as an argument of its own: the
// field code alone, or an option of plain letters that ends with it ("--file=%f"). The entry's
// rules leave a code inside a quoted argument undefined, and a code beside other text may be
// read by the program as part of a command (a shell's -c text): such an entry is not used.
bool HoldsTheFileAsAnArgument(std::string_view word)
{
    if (word.size() < 2 || word[word.size() - 2] != '%' || std::strchr("fFuU", word.back()) == nullptr)
        return false;
    const std::string_view option = word.substr(0, word.size() - 2);
    if (option.empty())
        return true;
    return option.front() == '-' && std::all_of(option.begin(), option.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_=.,:+@", c) != nullptr;
           });
}

// Follows the words of a command for a shell among them, which reads its first operand (the
// text of -c, or a script) as code, possibly after options that take a value (-o name). The
// shell's own arguments start only after two plain words in a row: the operand has been read
// then, whatever the options before it. Until then no file is handed to it.
class ShellOperands {
public:
    bool ReadsTheNextAsCode() const { return m_shell && m_plainInARow < 2; }
    void Take(std::string_view word)
    {
        if (!m_shell) {
            const std::string_view name = word.substr(word.rfind('/') + 1);
            m_shell = std::find(std::begin(kShells), std::end(kShells), name) != std::end(kShells);
        } else if (m_plainInARow < 2) {
            const bool plain = word.empty() || (word.front() != '-' && word.front() != '+');
            m_plainInARow = plain ? m_plainInARow + 1 : 0;
        }
    }

private:
    static constexpr std::string_view kShells[] = {
        "sh",   "bash", "dash",  "ash",  "ksh", "ksh93", "mksh",        "lksh",       "pdksh",       "oksh", "zsh",
        "yash", "posh", "rbash", "fish", "csh", "tcsh",  "bash-static", "zsh-static", "mksh-static", "sash"};
    bool m_shell = false;
    int m_plainInARow = 0;
};

} // namespace

std::vector<std::string> HandlerCommand(std::string_view exec, const std::string& path, const std::string& url)
{
    const std::string text(exec);
    gint count = 0;
    gchar** words = nullptr;
    if (text.find('\0') != std::string::npos || !g_shell_parse_argv(text.c_str(), &count, &words, nullptr))
        return {};
    std::vector<std::string> command;
    bool named = false;
    bool valid = count > 0 && std::strchr(words[0], '%') == nullptr;
    ShellOperands shell;
    for (gint i = 0; valid && i < count; ++i) {
        std::string arg;
        bool dropped = false;
        bool names = false;
        for (const char* p = words[i]; valid && *p != '\0'; ++p) {
            if (*p != '%') {
                arg += *p;
                continue;
            }
            switch (*++p) {
            case 'f':
            case 'F':
                valid = !path.empty(); // a URL that names no file
                arg += path;
                names = true;
                break;
            case 'u':
            case 'U':
                arg += url;
                names = true;
                break;
            case '%':
                arg += '%';
                break;
            case 'i':
            case 'c':
            case 'k':
            case 'd':
            case 'D':
            case 'n':
            case 'N':
            case 'v':
            case 'm':
                dropped = true;
                break;
            default: // another code, or a "%" that ends the value
                valid = false;
                break;
            }
        }
        if (names && (!HoldsTheFileAsAnArgument(words[i]) || shell.ReadsTheNextAsCode()))
            valid = false;
        named = named || names;
        shell.Take(words[i]);
        if (!arg.empty() || !dropped)
            command.push_back(std::move(arg));
    }
    g_strfreev(words);
    // An entry without a code takes files: the path is appended, and it takes no other URL.
    if (!valid || (!named && (shell.ReadsTheNextAsCode() || path.empty())))
        return {};
    if (!named)
        command.push_back(path);
    return command;
}

int RealBackend::Open(const std::string& url)
{
    if (!IsFileUrl(url)) {
        const std::optional<std::string> scheme = SchemeOf(url);
        if (!scheme)
            return kInvalidRequest;
        if (const std::optional<SHandler> handler = DefaultHandler("x-scheme-handler/" + *scheme, true))
            return LaunchHandler(*handler, std::string(), url, m_failureWait);
        if (!IsHttpOrHttpsUrl(url))
            return kNoApplication;
        std::optional<std::string> browser = spawn::FindOnPath(m_browser);
        if (!browser)
            return kNoApplication;
        return Launch({std::move(*browser), url}, m_failureWait);
    }
    const std::optional<std::string> path = LocalPathOf(url);
    if (!path)
        return kInvalidRequest;
    return OpenPath(*path, url);
}

int RealBackend::OpenPath(const std::string& path, const std::string& /*url*/)
{
    struct stat named;
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &named) != 0)
        return kNoSuchFile;
    struct stat info;
    const std::optional<std::string> given = PathForTheApplication(path, named, &info);
    if (!given)
        return kNoSuchFile;
    return OpenLocalFile(*given, info, m_failureWait);
}

int RecordingBackend::Open(const std::string& url)
{
    m_recorder.Write("open", {url});
    return static_cast<int>(m_recorder.NextAnswerOr("open", kOpened));
}

void SetBackend(Backend* backend)
{
    g_backend.Set(backend);
}

int Open(std::string_view url)
{
    if (url.empty() || url.front() == '-' || url.find('\0') != std::string_view::npos || IsFileUrlWithEscapedNul(url) ||
        IsFileUrlWithEscapedSlash(url))
        return kInvalidRequest;
    return g_backend.Get<RealBackend, RecordingBackend>().Open(std::string(url));
}

int OpenURL(CFURLRef url)
{
    const std::optional<std::string> text = TextOf(url);
    if (!text)
        return kInvalidRequest;
    // A path keeps its meaning as a path: the kernel reads its "..", not the URL rules.
    if (const std::optional<std::string> path = corefoundation::FileSystemPathOf(url)) {
        if (path->find('\0') != std::string::npos)
            return kInvalidRequest;
        return g_backend.Get<RealBackend, RecordingBackend>().OpenPath(*path, *text);
    }
    return Open(*text);
}

std::string StatusText(int status)
{
    switch (status) {
    case kInvalidRequest:
        return "The open request is invalid.";
    case kNoSuchFile:
        return "The file does not exist.";
    case kNoApplication:
        return "No application is available to open it.";
    case kApplicationFailed:
        return "The application could not open it.";
    case kOpenerNotStarted:
        return "The opener could not be started.";
    default:
        return "Unknown open error " + std::to_string(status);
    }
}

bool IsHttpOrHttpsUrl(std::string_view url)
{
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

bool IsFileUrlWithEscapedNul(std::string_view url)
{
    // Every "%" of a URL starts an escape, so "%00" is exactly an escaped NUL.
    return IsFileUrl(url) && url.find("%00") != std::string_view::npos;
}

bool IsFileUrlWithEscapedNul(CFURLRef url)
{
    const std::optional<std::string> text = TextOf(url);
    return text && IsFileUrlWithEscapedNul(*text);
}

} // namespace platform::launchservices
