#pragma once
// The deliverable's one logging configuration: the severity of every namespace, the targets'
// switches, log directory and size limit, kept in step with an INI-style file ([Output],
// [Global], [NamespaceSeverity]) when the program names one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "opl/errinfo/RetCode.h"
#include "opl/system/alloc/Allocators.h"
#include "opl/system/alloc/StlAllocator.h"
#include "opl/system/io/File.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/log/LogMsg.h"
#include "opl/system/timer/Time.h"
#include "opl/types/Str.h"

namespace opl::system::log {

// m_registered, m_fileValues, m_path, m_minSeverity, m_modTime and m_readLogPath are guarded by
// Mutex() (recursive), one for all configurations of the process. The namespaces' severities are
// written under it and read by the call sites without it. m_lastTest is claimed with an atomic
// exchange, so that at most one thread at a time runs the change test. Mutex() is held only
// briefly and for nothing that waits on another lock (the log directory read from the file is
// handed to the targets after it), so a fork takes it first after the library lock and a child
// finds it free with every configuration whole, wherever it lives.
class CLogCfg {
public:
    using Severity = std::atomic<int>;
    using RegisteredMap =
        std::map<CStrA, Severity*, std::less<CStrA>, CStlAllocatorT<std::pair<const CStrA, Severity*>, CCrtAllocator>>;
    using ValueMap = std::map<CStrA, int, std::less<CStrA>, CStlAllocatorT<std::pair<const CStrA, int>, CCrtAllocator>>;

    // The value words of the file.
    class CCfgVal {
    public:
        struct Row {
            const char* word;
            int value;
        };
        // A decimal number without sign, or one of the value words exactly as written.
        static RetCodeFull ToNumber(const CStrA& text, int* value);
        static const Row* GetTable();
    };

    explicit CLogCfg(const char* moduleName);
    // A configuration that does not read the namespace list: the stand-in once the logging has
    // shut down, when the list may already be gone.
    struct CInert {};
    CLogCfg(const char* moduleName, CInert) : m_moduleName(moduleName) {}
    ~CLogCfg();
    CLogCfg(const CLogCfg&) = delete;
    CLogCfg& operator=(const CLogCfg&) = delete;

    // Names the file, records its modification time and reads it (creating it when missing).
    void SetCfgFile(const CStrW& path);
    void ReadConfigIfChanged();
    // Looks at the file at most once per change-test interval (3 s).
    bool IsConfigChanged();
    RetCodeFull ReadConfig();
    RetCodeFull CreateDefaultCfgFile();
    RetCodeFull ProcessCfg(io::CFile& file);
    static RetCodeFull ReadCfgLine(io::CFile& file, CStrA& line);
    // 0: section header (key = its name), 1: key and value, 2: nothing.
    static int ParseCfgLine(const CStrA& line, CStrA& key, CStrA& value);
    void ProcessOutputSection(const CStrA& key, const CStrA& value);
    void ProcessGlobalSection(const CStrA& key, const CStrA& value);
    void ProcessNamespaceSeverities(const CStrA& key, const CStrA& value, RegisteredMap& unlisted);
    RetCodeFull AppendNamespaces(io::CFile& file, const RegisteredMap& namespaces);

    // severity may be null for a name known only from the namespace list.
    void AddLogNamespace(const CStrA& name, Severity* severity);
    void RemLogNamespace(const CStrA& name);
    void RetrieveAllNamespaces();
    void SetLogPath(CStrW path);
    void SetMaxLogSize(std::uint64_t bytes);

    int GetMinSeverity();
    const char* GetModuleName() const { return m_moduleName; }

    // Seconds between two looks at the file; tests shorten it, and a negative value looks at
    // every call.
    static std::atomic<int>& stChangeTestIntervalS();
    static constexpr int kChangeTestIntervalS = 3;

private:
    static CForkHeldMutex& Mutex();
    // Reads the file under Mutex(); logPath receives the log directory that it names, if any.
    RetCodeFull ReadConfigLocked(CStrW& logPath, bool& namesLogPath);

    // The log directory named by the file being processed, handed to the targets after Mutex().
    CStrW m_readLogPath;
    bool m_logPathRead = false;
    RegisteredMap m_registered;
    ValueMap m_fileValues;
    types::CTime m_modTime{-1};
    std::atomic<std::uint32_t> m_lastTest{0};
    CStrW m_path;
    int m_minSeverity = 1;
    const char* m_moduleName;
};

} // namespace opl::system::log
