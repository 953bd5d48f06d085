#include "tools/agent-standin/AgentState.h"

#include <algorithm>

#include "tools/agent-standin/StandinText.h"

namespace agentstandin {

namespace {

// Query and fragment name no file.
std::string WithoutQuery(const std::string& url)
{
    const size_t end = url.find_first_of("?#");
    return end == std::string::npos ? url : url.substr(0, end);
}

bool UserFits(const std::string& wanted, const std::string& volumeUser)
{
    // An empty user on either side fits any user.
    return wanted.empty() || volumeUser.empty() || wanted == volumeUser;
}

} // namespace

std::string VolumeNameOfUrl(const std::string& url)
{
    std::string rest = WithoutTrailingSlash(WithoutQuery(url));
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        rest = rest.substr(scheme + 3);
    }
    const size_t slash = rest.rfind('/');
    std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    // "host:8080" keeps only "host".
    if (slash == std::string::npos) {
        // Only a host (and port): the host names the volume.
        name = name.substr(0, name.find(':'));
    }
    // When decoding fails the raw segment is kept.
    const std::optional<std::string> decoded = PercentDecode(name);
    if (decoded) {
        name = *decoded;
    }
    // The name becomes one component of a mount path, so a slash that came out of decoding must
    // not split it.
    std::replace(name.begin(), name.end(), '/', '_');
    // These would not name a new directory under the mount root, so the fixed name "volume" is
    // used.
    if (name.empty() || name == "." || name == "..") {
        name = "volume";
    }
    return name;
}

// AddLocked needs m_Lock held; preset volumes with the same URL and user collapse into the first
// one.
CAgentState::CAgentState(const CPreset& preset) : m_Preset(preset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const CVolumeSpec& spec : m_Preset.volumes) {
        AddLocked(spec);
    }
}

// A known volume of the same URL and user is returned unchanged, and the other fields of spec are
// ignored. A new one takes its name from spec or from the URL, and its mount path from spec or
// from a fresh one.
CAgentState::SpVolume CAgentState::AddLocked(const CVolumeSpec& spec)
{
    const std::string url = WithoutTrailingSlash(spec.serverUrl);
    for (const SpVolume& known : m_lstVolumes) {
        if (known->serverUrl == url && known->username == spec.username) {
            return known;
        }
    }
    SpVolume volume = std::make_shared<CVolume>();
    volume->serverUrl = url;
    volume->username = spec.username;
    volume->name = spec.name.empty() ? VolumeNameOfUrl(url) : spec.name;
    volume->mountPath =
        spec.mountPath.empty() ? FreshMountPathLocked(volume->name) : WithoutTrailingSlash(spec.mountPath);
    volume->sharingLevel = spec.sharingLevel;
    volume->temporary = spec.temporary != 0;
    volume->mounted = spec.mounted != 0;
    volume->busy = spec.busy != 0;
    m_lstVolumes.push_back(volume);
    return volume;
}

// With mount root "/Volumes" and name "team" the candidates are "/Volumes/team", then
// "/Volumes/team 2", "/Volumes/team 3" and so on. Every known volume, mounted or not, blocks its
// path. A root of "/" gives "/team", not "//team".
std::string CAgentState::FreshMountPathLocked(const std::string& name)
{
    const std::string root = WithoutTrailingSlash(m_Preset.mountRoot);
    const std::string base = (root == "/" ? "" : root) + "/" + name;
    std::string candidate = base;
    for (int suffix = 2;; ++suffix) {
        const bool taken = std::any_of(m_lstVolumes.begin(), m_lstVolumes.end(), [&](const SpVolume& v) {
            return v->mountPath == candidate;
        });
        if (!taken) {
            return candidate;
        }
        candidate = base + " " + std::to_string(suffix);
    }
}

CAgentState::SpVolume CAgentState::AddVolume(const CVolumeSpec& spec)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return AddLocked(spec);
}

// The name is compared with the raw key, while URL and mount path are compared with the trimmed
// key. The earliest added volume that matches wins, mounted or not.
CAgentState::SpVolume CAgentState::FindVolume(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const std::string trimmed = WithoutTrailingSlash(key);
    for (const SpVolume& volume : m_lstVolumes) {
        if (volume->name == key || volume->serverUrl == trimmed || volume->mountPath == trimmed) {
            return volume;
        }
    }
    return SpVolume();
}

bool CAgentState::RemoveVolume(const SpVolume& volume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Matches by pointer identity, not by field values.
    const auto found = std::find(m_lstVolumes.begin(), m_lstVolumes.end(), volume);
    if (found == m_lstVolumes.end() || (*found)->mounted) {
        return false;
    }
    m_lstVolumes.erase(found);
    return true;
}

// The copy is taken under the lock so its fields are consistent with one another.
CAgentState::CVolume CAgentState::Snapshot(const SpVolume& volume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return *volume;
}

void CAgentState::SetMounted(const SpVolume& volume, bool mounted)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    volume->mounted = mounted;
    // An unmounted volume is never left busy.
    if (!mounted) {
        volume->busy = false;
    }
}

void CAgentState::SetPasswordGiven(const SpVolume& volume)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    volume->passwordGiven = true;
}

// An empty URL fails before the lock is taken. A mounted match is reused with its own mount path
// and sharing level. Otherwise a requested path that another mounted volume uses fails. A known
// unmounted volume takes the requested path only when one was given.
CAgentState::CMountOutcome CAgentState::Mount(const std::string& url, const std::string& user,
                                              const std::string& mountPath, const std::string& sharingLevel)
{
    CMountOutcome outcome;
    const std::string serverUrl = WithoutTrailingSlash(url);
    if (serverUrl.empty()) {
        outcome.errorMsg = "No server URL was given.";
        return outcome;
    }
    const std::string wantedPath = WithoutTrailingSlash(mountPath);
    std::lock_guard<std::mutex> lock(m_Lock);
    SpVolume volume;
    for (const SpVolume& known : m_lstVolumes) {
        if (known->serverUrl == serverUrl && known->username == user) {
            volume = known;
        }
    }
    if (volume && volume->mounted) {
        outcome.success = true;
        outcome.reused = true;
        outcome.volume = volume;
        return outcome;
    }
    if (!wantedPath.empty()) {
        for (const SpVolume& known : m_lstVolumes) {
            // The volume being mounted is skipped, so remounting it at its own path is no
            // conflict.
            if (known != volume && known->mounted && known->mountPath == wantedPath) {
                outcome.errorMsg = "The mount path " + wantedPath + " is in use.";
                return outcome;
            }
        }
    }
    if (!volume) {
        CVolumeSpec spec;
        spec.serverUrl = serverUrl;
        spec.username = user;
        spec.mountPath = wantedPath;
        spec.sharingLevel = sharingLevel;
        // This goes through AddLocked, so an empty wantedPath gets a fresh path under the mount
        // root.
        volume = AddLocked(spec);
    } else if (!wantedPath.empty()) {
        volume->mountPath = wantedPath;
    }
    volume->mounted = true;
    // An empty sharing level keeps the volume's current one.
    if (!sharingLevel.empty()) {
        volume->sharingLevel = sharingLevel;
    }
    outcome.success = true;
    outcome.volume = volume;
    return outcome;
}

// Only mounted volumes count. A non-empty mountPath decides alone and connectionName is then
// ignored; the first match in insertion order wins.
CAgentState::SpVolume CAgentState::FindLocked(const std::string& connectionName, const std::string& mountPath)
{
    const std::string wantedPath = WithoutTrailingSlash(mountPath);
    for (const SpVolume& volume : m_lstVolumes) {
        if (!volume->mounted) {
            continue;
        }
        if (wantedPath.empty() ? volume->name == connectionName : volume->mountPath == wantedPath) {
            return volume;
        }
    }
    return SpVolume();
}

bool CAgentState::Unmount(const std::string& connectionName, const std::string& mountPath, bool force)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const SpVolume volume = FindLocked(connectionName, mountPath);
    // Refuses when nothing mounted matches, or when the volume is busy and force is not set.
    if (!volume || (volume->busy && !force)) {
        return false;
    }
    volume->mounted = false;
    volume->busy = false;
    return true;
}

bool CAgentState::IsVolumeBusy(const std::string& connectionName, const std::string& mountPath)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const SpVolume volume = FindLocked(connectionName, mountPath);
    return volume && volume->busy;
}

// Unlike FindLocked, this also reaches unmounted volumes, and unlike FindVolume it never matches
// by server URL.
bool CAgentState::SetBusy(const std::string& key, bool busy)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const std::string trimmed = WithoutTrailingSlash(key);
    for (const SpVolume& volume : m_lstVolumes) {
        if (volume->mountPath == trimmed || volume->name == key) {
            volume->busy = busy;
            return true;
        }
    }
    return false;
}

std::string CAgentState::ResolveUrl(const std::string& url, const std::string& user)
{
    const std::string wanted = WithoutQuery(url);
    std::lock_guard<std::mutex> lock(m_Lock);
    SpVolume best;
    std::string bestRest;
    for (const SpVolume& volume : m_lstVolumes) {
        if (!volume->mounted || !UserFits(user, volume->username)) {
            continue;
        }
        const std::optional<std::string> rest = RelativeBelow(wanted, volume->serverUrl);
        if (rest && (!best || volume->serverUrl.size() > best->serverUrl.size())) {
            best = volume;
            bestRest = *rest;
        }
    }
    if (!best) {
        return std::string();
    }
    // Matching runs on the encoded URL against the stored server URL, and decoding follows. Dot
    // segments are checked after decoding, so an encoded ".." cannot climb out of the mount
    // directory.
    const std::optional<std::string> relative = PercentDecode(bestRest);
    if (!relative || HasDotSegment(*relative)) {
        return std::string();
    }
    // The result is the mount path joined with the decoded relative part.
    return best->mountPath + *relative;
}

std::optional<CAgentState::CNode> CAgentState::NodeAt(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    SpVolume best;
    std::string bestRest;
    for (const SpVolume& volume : m_lstVolumes) {
        if (!volume->mounted) {
            continue;
        }
        const std::optional<std::string> rest = RelativeBelow(path, volume->mountPath);
        if (rest && (!best || volume->mountPath.size() > best->mountPath.size())) {
            best = volume;
            bestRest = *rest;
        }
    }
    // A path outside every mounted volume, or one with a dot segment below it, has no node.
    if (!best || HasDotSegment(bestRest)) {
        return std::nullopt;
    }
    CNode node;
    node.volume = *best;
    node.relative = bestRest;
    // Node fields are looked up by the full path exactly as given, not by the relative part.
    const auto fields = m_Preset.nodes.find(path);
    if (fields != m_Preset.nodes.end()) {
        node.fields = fields->second;
    }
    return node;
}

void CAgentState::RecordDocument(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Records are appended in call order, and the getters return copies made under the lock.
    m_lstDocuments.push_back(path);
}

void CAgentState::RecordSharemark(const std::string& url, const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_lstSharemarks.push_back(url + " " + user);
}

void CAgentState::RecordOpenedFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_lstOpenedFiles.push_back(path);
}

std::vector<std::string> CAgentState::GetDocuments()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_lstDocuments;
}

std::vector<std::string> CAgentState::GetSharemarks()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_lstSharemarks;
}

std::vector<std::string> CAgentState::GetOpenedFiles()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_lstOpenedFiles;
}

void CAgentState::SetCloseListener(const SpCloseListener& listener, const std::string& path)
{
    SpCloseListener previous;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The old listener is copied out, so it is released only when the function returns, after
        // the inner scope has dropped the lock.
        previous = m_spCloseListener;
        m_spCloseListener = listener;
        m_sCloseListenerPath = path;
    }
}

CAgentState::SpCloseListener CAgentState::GetCloseListener(std::string* path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (path != nullptr) {
        *path = m_sCloseListenerPath;
    }
    return m_spCloseListener;
}

CAgentState::SpCloseListener CAgentState::TakeCloseListener()
{
    SpCloseListener taken;
    std::lock_guard<std::mutex> lock(m_Lock);
    taken = m_spCloseListener;
    // The slot and its path are cleared. The caller's copy is the last one held here, so its
    // release happens outside this lock.
    m_spCloseListener.Release();
    m_sCloseListenerPath.clear();
    return taken;
}

} // namespace agentstandin
