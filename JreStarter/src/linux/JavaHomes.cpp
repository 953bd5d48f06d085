/*
 * Finds installed Java runtimes below a folder and picks one by version. ListJavaHomes walks the
 * folder's entries and resolves each one to its link-free path. It keeps the directories that hold
 * lib/server/libjvm.so and takes their version through ReadJavaVersion, which reads the release
 * file with ReadReleaseFile. FindJavaHome filters that list with VersionMatches and keeps the
 * highest version by CompareVersions, which splits both versions with VersionParts. Nothing is
 * cached, so each call lists the folder again.
 */
#include "JreStarter/src/linux/JavaHomes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>

#include "opl/system/io/File.h"

namespace fs = std::filesystem;

namespace jrestarter {

namespace {

// A release file is a few lines; anything longer is not one.
constexpr size_t kMaxReleaseBytes = 64 * 1024;

// The first kMaxReleaseBytes of a release file. The open does not wait: a FIFO or a device in
// its place is no release file.
std::optional<std::string> ReadReleaseFile(const fs::path& release)
{
    const int fd = opl::system::io::OpenPlacedFile(release.c_str(), O_RDONLY);
    if (fd == -1) {
        return std::nullopt;
    }
    // The buffer is sized to the limit first and cut down to what was read at the end. A longer
    // file yields just its first kMaxReleaseBytes, with no error.
    std::string text(kMaxReleaseBytes, '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t count = ::read(fd, text.data() + have, text.size() - have);
        // A read interrupted by a signal is retried. Any other error, or the end of the file, ends
        // the loop with what was read so far.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        have += static_cast<size_t>(count);
    }
    ::close(fd);
    text.resize(have);
    return text;
}

// Returns the value on the first line that starts with JAVA_VERSION=, so JAVA_VERSION="17.0.2"
// gives 17.0.2. An empty first match ends the search with nothing, as do an unreadable file and a
// file with no such line.
std::optional<std::string> ReadJavaVersion(const fs::path& release)
{
    const std::optional<std::string> read = ReadReleaseFile(release);
    if (!read) {
        return std::nullopt;
    }
    const std::string& text = *read;
    const std::string key = "JAVA_VERSION=";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // A CR LF line loses its CR here, so the closing quote is the last character and gets
        // stripped below.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, key.size(), key) == 0) {
            std::string value = line.substr(key.size());
            // Quotes go only when both ends are quotes. A value that is just two quotes becomes
            // empty, and so gives nothing.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            if (value.empty()) {
                return std::nullopt;
            }
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Splits at ".", "_", "-" and "+", so 1.8.0_392 gives 1, 8, 0, 392. Each part keeps only its
// leading digits (17ea gives 17, a part without digits gives 0) and is capped at 2^40, so long
// digit runs cannot overflow. The loop also runs at at == size, so "17." gives 17, 0 and an empty
// string gives a single 0.
std::vector<unsigned long long> VersionParts(const std::string& version)
{
    std::vector<unsigned long long> parts;
    size_t at = 0;
    while (at <= version.size()) {
        size_t end = version.find_first_of("._-+", at);
        if (end == std::string::npos) {
            end = version.size();
        }
        unsigned long long value = 0;
        for (size_t i = at; i < end && std::isdigit(static_cast<unsigned char>(version[i])); ++i) {
            value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(version[i] - '0'), 1ULL << 40);
        }
        parts.push_back(value);
        at = end + 1;
    }
    return parts;
}

} // namespace

std::vector<SJavaHome> ListJavaHomes(const std::string& root)
{
    std::vector<SJavaHome> homes;
    std::set<std::string> seen;
    std::error_code error;
    // An error opening or advancing the listing ends it quietly; a missing root gives an empty
    // list.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // A link and its target canonicalise to the same path, so the seen set drops the second
        // one. An entry that cannot be resolved, such as a dangling link, is skipped.
        fs::path home = fs::canonical(it->path(), ignored);
        if (ignored || !fs::is_directory(home, ignored) || !seen.insert(home.string()).second) {
            continue;
        }
        // is_regular_file follows links, so a libjvm.so that links to a regular file counts.
        if (!fs::is_regular_file(home / "lib" / "server" / "libjvm.so", ignored)) {
            continue;
        }
        std::optional<std::string> version = ReadJavaVersion(home / "release");
        if (version) {
            homes.push_back({home.string(), *version});
        }
    }
    // Sorting by path makes the result independent of the order the folder lists its entries in;
    // FindJavaHome's tie rule depends on it.
    std::sort(homes.begin(), homes.end(), [](const SJavaHome& a, const SJavaHome& b) {
        return a.path < b.path;
    });
    return homes;
}

int CompareVersions(const std::string& a, const std::string& b)
{
    const std::vector<unsigned long long> left = VersionParts(a);
    const std::vector<unsigned long long> right = VersionParts(b);
    // Example: 1.8.0_392 against 17 stops at the first part, 1 < 17, giving -1. For 17 against
    // 17.0.1 all shared parts are equal and the shorter list is lower, so 17 and 17.0 differ as
    // well.
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

bool VersionMatches(const std::string& version, const std::string& request)
{
    if (!request.empty() && request.back() == '+') {
        const std::string base = request.substr(0, request.size() - 1);
        return !base.empty() && CompareVersions(version, base) >= 0;
    }
    if (version == request) {
        return true;
    }
    // A prefix counts only at a part boundary: 1.8 matches 1.8.0_392, but 17 does not match 170.1
    // and 1 does not match 17.0.21.1.
    return !request.empty() && version.size() > request.size() && version.compare(0, request.size(), request) == 0 &&
           (version[request.size()] == '.' || version[request.size()] == '_');
}

std::optional<SJavaHome> FindJavaHome(const std::string& root, const std::optional<std::string>& request)
{
    std::optional<SJavaHome> best;
    // The list comes sorted by path, and best changes only on a strictly higher version, so among
    // equal versions the first path stays.
    for (SJavaHome& home : ListJavaHomes(root)) {
        if (request && !VersionMatches(home.version, *request)) {
            continue;
        }
        if (!best || CompareVersions(home.version, best->version) > 0) {
            best = std::move(home);
        }
    }
    return best;
}

} // namespace jrestarter
