#pragma once
// The Java homes installed below a folder (normally /usr/lib/jvm): directories that hold
// lib/server/libjvm.so and a release file, with JAVA_VERSION from that file as their version.

#include <optional>
#include <string>
#include <vector>

namespace jrestarter {

struct SJavaHome {
    std::string path;    // link-free
    std::string version; // JAVA_VERSION as written, without its quotes
};

// Every home once (a link to a listed home is not listed again), ordered by path.
std::vector<SJavaHome> ListJavaHomes(const std::string& root);

// Numeric comparison of the parts between ".", "_", "-" and "+": below 0, 0 or above 0.
// A version that runs out of parts first is the lower one (17 < 17.0.1).
int CompareVersions(const std::string& a, const std::string& b);

// The version equals the request or starts with it followed by "." or "_"; a request
// ending with "+" asks for that version or a later one.
bool VersionMatches(const std::string& version, const std::string& request);

// The home of the highest matching version (of all versions without a request); on a tie
// the first by path.
std::optional<SJavaHome> FindJavaHome(const std::string& root, const std::optional<std::string>& request);

} // namespace jrestarter
