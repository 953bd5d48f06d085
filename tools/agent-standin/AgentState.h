#pragma once
// The in-memory state behind the stand-in's answers: the volumes it knows (created, mounted and
// unmounted by URL and user, each with a busy flag), the node information it derives for paths
// under mounted volumes, what it was asked to open or activate, and the registered close
// listener.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "opl/types/SmartPtr.h"
#include "tools/agent-standin/Scenario.h"

namespace agentstandin {

// Threads: any; m_Lock guards everything, including the fields of every CVolume.
class CAgentState {
public:
    struct CVolume {
        std::string name;
        std::string serverUrl; // without a trailing "/"
        std::string username;
        std::string mountPath; // without a trailing "/"
        std::string sharingLevel;
        bool temporary = false;
        bool mounted = false;
        bool busy = false;
        bool passwordGiven = false;
    };
    typedef std::shared_ptr<CVolume> SpVolume;

    struct CMountOutcome {
        bool success = false;
        std::string errorMsg;
        bool reused = false;
        SpVolume volume;
    };

    // A path under a mounted volume.
    struct CNode {
        CVolume volume;        // a copy
        std::string relative;  // "" for the mount directory itself, else beginning with "/"
        nlohmann::json fields; // the scenario's node fields for the path, or null
    };

    typedef opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::pluginservice::CloseListener>
        SpCloseListener;

    explicit CAgentState(const CPreset& preset);

    const CPreset& GetPreset() const { return m_Preset; }

    // The known volume of the same server URL and user, else a new one from spec.
    SpVolume AddVolume(const CVolumeSpec& spec);
    // By name, server URL or mount path; null when none.
    SpVolume FindVolume(const std::string& key);
    // Forgets a volume that is not mounted.
    bool RemoveVolume(const SpVolume& volume);
    CVolume Snapshot(const SpVolume& volume);
    void SetMounted(const SpVolume& volume, bool mounted);
    void SetPasswordGiven(const SpVolume& volume);

    // Mounts the volume of url and user, making it when it is new; an empty mountPath takes
    // the volume's own or a fresh one under the scenario's mount root.
    CMountOutcome Mount(const std::string& url, const std::string& user, const std::string& mountPath,
                        const std::string& sharingLevel);
    // The mounted volume at mountPath (by connectionName when mountPath is empty); a busy
    // volume is unmounted only by force.
    bool Unmount(const std::string& connectionName, const std::string& mountPath, bool force);
    bool IsVolumeBusy(const std::string& connectionName, const std::string& mountPath);
    // By mount path or name; false when no such volume is known.
    bool SetBusy(const std::string& key, bool busy);

    // The local path of url under the mounted volume of the longest matching server URL whose
    // user fits (an empty user on either side fits every user); "" when there is none or the
    // URL would lead out of the mount directory.
    std::string ResolveUrl(const std::string& url, const std::string& user);
    std::optional<CNode> NodeAt(const std::string& path);

    void RecordDocument(const std::string& path);
    void RecordSharemark(const std::string& url, const std::string& user);
    void RecordOpenedFile(const std::string& path);
    std::vector<std::string> GetDocuments();
    std::vector<std::string> GetSharemarks(); // "url user" each
    std::vector<std::string> GetOpenedFiles();

    void SetCloseListener(const SpCloseListener& listener, const std::string& path);
    // The listener and its path; a null listener when none is registered.
    SpCloseListener GetCloseListener(std::string* path);
    // Gives the registered listener to the caller, who releases it (outside this lock).
    SpCloseListener TakeCloseListener();

private:
    SpVolume FindLocked(const std::string& connectionName, const std::string& mountPath);
    std::string FreshMountPathLocked(const std::string& name);
    SpVolume AddLocked(const CVolumeSpec& spec);

    const CPreset m_Preset;
    std::mutex m_Lock;
    std::vector<SpVolume> m_lstVolumes;
    std::vector<std::string> m_lstDocuments;
    std::vector<std::string> m_lstSharemarks;
    std::vector<std::string> m_lstOpenedFiles;
    SpCloseListener m_spCloseListener;
    std::string m_sCloseListenerPath;
};

// The name the stand-in gives a volume of url: its last path segment, else its host.
std::string VolumeNameOfUrl(const std::string& url);

} // namespace agentstandin
