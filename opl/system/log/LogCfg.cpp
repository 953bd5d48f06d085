/*
 * Reads the logging configuration file and applies it to the targets and to the registered log
 * namespaces. The [Output] section switches targets on or off. [Global] sets the minimum severity,
 * the log path and the maximum file size. [NamespaceSeverity] sets each namespace's severity.
 * Registered namespaces map a name to the address of that log's atomic severity, so a reading
 * stores straight into the logs, and names the file lacks are appended to it. All configurations
 * share one process-wide mutex that the fork handlers hold across a fork. IsConfigChanged
 * throttles tests of the file's modification time, ReadConfig reads the file under the mutex, and
 * a missing file is first created with default text.
 */
#include "opl/system/log/LogCfg.h"

#include <cstring>
#include <new>

#include "opl/encode/ConvNum.h"
#include "opl/encode/StrConv.h"
#include "opl/system/io/FsUtils.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/log/LogForks.h"
#include "opl/system/log/LogTargets.h"
#include "opl/system/timer/Timer.h"

namespace opl::system::log {

namespace {

using io::CFile;

bool EqualIgnoringCase(const CStrA& a, const char* b)
{
    return a.CaseInsensitive().Compare(b) == 0;
}

RetCodeFull WriteText(CFile& file, const char* text)
{
    return file.Write(CStrA(text).GetBlob());
}

// Blocks a and b of the default file: the banner and the severity legend, up to [Output].
constexpr char kDefaultHead[] = "; ===========================================\n"
                                "; = Olvane Drive logging configuration file =\n"
                                "; =        (c) Olvane Software, 2024        =\n"
                                "; ===========================================\n"
                                "\n"
                                "; ***       Logging severity levels      ***\n"
                                "; *       the higher the more output       *\n"
                                "; *  e.g. set level 3 (info) to get error, *\n"
                                "; *       warning and info output          *\n"
                                "; * allowed levels:                        *\n"
                                "; * 0 = 'none'             - lowest level  *\n"
                                "; * 1 = 'error'                            *\n"
                                "; * 2 = 'warning' and lower                *\n"
                                "; * 3 = 'info' and lower                   *\n"
                                "; * 4 = 'function' and lower               *\n"
                                "; * 5 = 'detail' and lower - highest level *\n"
                                "; ******************************************\n"
                                "\n"
                                "[Output]\n"
                                ";set enabled or 1 for logs to switch on, disabled or 0 otherwise\n";

// Block d: [Global] and the head of [NamespaceSeverity].
constexpr char kDefaultGlobal[] =
    "\n"
    "[Global]\n"
    "; *** Global logging settings ***\n"
    "MaxFileSize= 2000     ; max size of one logfile in kbytes\n"
    "MinSeverity= 1        ; this severity has precedence over namespaces with\n"
    "                      ; lower severity level and non-configured namespace severities\n"
    "                      ; (default is 1)\n"
    "\n"
    ";LogPath= \"c:\\\" ;UTF8 encoded logpath, comment out for default (from OPLOG_CONFIG macro)\n"
    "[NamespaceSeverity]\n"
    "; *** Namespace severities available for logging ***\n"
    "; * usable values:                                 *\n"
    "; * 0 (or 'none')  -  5 (or 'detail')              *\n"
    "; **************************************************\n"
    "; reported namespaces:\n";

} // namespace

// ---- value words ----

const CLogCfg::CCfgVal::Row* CLogCfg::CCfgVal::GetTable()
{
    // A null word ends the table. The same words serve [Output] and severities, so "disabled" and
    // "none" are both 0, and "warning" gives 2.
    static const Row table[] = {
        {"enabled", 1}, {"disabled", 0}, {"none", 0},   {"error", 1}, {"warning", 2},
        {"info", 3},    {"function", 4}, {"detail", 5}, {nullptr, 0},
    };
    return table;
}

// Tries a decimal number first, then each table word. "3" gives 3, "info" gives 3, and an unknown
// word gives O_E_NOT_FOUND with *value left as it was.
RetCodeFull CLogCfg::CCfgVal::ToNumber(const CStrA& text, int* value)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CCfgVal::ToNumber", rc);
    if (value == nullptr) {
        rc = O_E_INVALID_PARAMETER;
        return rc;
    }
    int number = 0;
    if (CConvNumT<CStrA, int>::Str2NumDec(text, &number, false).Succeeded()) {
        *value = number;
        return rc;
    }
    for (const Row* row = GetTable(); row->word != nullptr; ++row) {
        if (text == row->word) {
            *value = row->value;
            return rc;
        }
    }
    rc = O_E_NOT_FOUND;
    return rc;
}

// ---- construction and registration ----

namespace {

// Never destroyed: a configuration may be used while the process exits.
constinit CForkHeldMutex configurationsMutex;

} // namespace

// Every configuration is whole in a child, as the fork holds the mutex.
void forks::TakeConfigurations() noexcept
{
    // While the prepare step holds it, no configuration can be mid-change, so the child sees each
    // one whole.
    configurationsMutex.TakeForFork();
}

void forks::GiveConfigurationsBack() noexcept
{
    configurationsMutex.GiveBackAfterFork();
}

// Runs the targets' construction first, then the mutex's, and then lists the namespaces that
// providers registered at load time.
CLogCfg::CLogCfg(const char* moduleName) : m_moduleName(moduleName)
{
    (void)forks::Registered();
    // The targets, which a configuration uses, are made first.
    for (FLogTarget* target = CLogTargets::GetNextTarget(nullptr); target != nullptr;
         target = CLogTargets::GetNextTarget(target)) {
    }
    (void)Mutex();
    // The names come with null severity pointers, so the first reading can list them in the file
    // before any of their logs exists.
    RetrieveAllNamespaces();
}

CLogCfg::~CLogCfg() = default;

CForkHeldMutex& CLogCfg::Mutex()
{
    return configurationsMutex;
}

std::atomic<int>& CLogCfg::stChangeTestIntervalS()
{
    // Starts at kChangeTestIntervalS; a negative interval makes every IsConfigChanged call test
    // the file.
    static constinit std::atomic<int> interval{kChangeTestIntervalS};
    return interval;
}

int CLogCfg::GetMinSeverity()
{
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    return m_minSeverity;
}

void CLogCfg::RetrieveAllNamespaces()
{
    for (const CStrA& name : CLogNamespacesContainer::stInstance()->CopyNames()) {
        AddLogNamespace(name, nullptr);
    }
}

// Each name has one entry. A call with a null pointer keeps the address already stored, while a
// later call from a log fills it in. A log's severity gets the value from the last reading, or the
// minimum severity if that reading did not list the name.
void CLogCfg::AddLogNamespace(const CStrA& name, Severity* severity)
{
    if (CLogShutdown::IsShutDown()) {
        return;
    }
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    if (severity != nullptr) {
        auto listed = m_fileValues.find(name);
        severity->store(listed != m_fileValues.end() ? listed->second : m_minSeverity, std::memory_order_relaxed);
    }
    auto known = m_registered.find(name);
    if (known == m_registered.end()) {
        m_registered.emplace(name, severity);
    } else if (severity != nullptr) {
        known->second = severity;
    }
}

void CLogCfg::RemLogNamespace(const CStrA& name)
{
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    // Once erased, later readings no longer store into that log's severity.
    m_registered.erase(name);
}

void CLogCfg::SetLogPath(CStrW path)
{
    if (CLogShutdown::IsShutDown()) {
        return;
    }
    // Runs without the configuration mutex; ReadConfig calls this only after releasing that mutex.
    for (FLogTarget* target = CLogTargets::GetNextTarget(nullptr); target != nullptr;
         target = CLogTargets::GetNextTarget(target)) {
        target->SetLogPath(path);
    }
}

void CLogCfg::SetMaxLogSize(std::uint64_t bytes)
{
    if (CLogShutdown::IsShutDown()) {
        return;
    }
    for (FLogTarget* target = CLogTargets::GetNextTarget(nullptr); target != nullptr;
         target = CLogTargets::GetNextTarget(target)) {
        target->MaxLogSizeBytes().store(bytes, std::memory_order_relaxed);
    }
}

// ---- the file ----

void CLogCfg::SetCfgFile(const CStrW& path)
{
    if (CLogShutdown::IsShutDown()) {
        return;
    }
    {
        CAutoLockT<CForkHeldMutex> lock(Mutex());
        m_path = path;
    }
    // Called for its side effect: when the interval has passed, it records the file's current
    // modification time, so a later ReadConfigIfChanged skips the same unmodified file.
    IsConfigChanged();
    ReadConfig();
}

void CLogCfg::ReadConfigIfChanged()
{
    if (IsConfigChanged()) {
        ReadConfig();
    }
}

bool CLogCfg::IsConfigChanged()
{
    if (CLogShutdown::IsShutDown()) {
        return false;
    }
    // Time is taken in whole seconds, truncated to 32 bits.
    const auto now = static_cast<std::uint32_t>(timer::Timer::GetTickCount() / timer::Timer::GetTickFreqS());
    const int interval = stChangeTestIntervalS().load(std::memory_order_relaxed);
    std::uint32_t last = m_lastTest.load(std::memory_order_relaxed);
    // For example, with interval 10 and last 100, every call up to now 110 returns false, and the
    // first at 111 goes on to test the file.
    if (interval >= 0 && static_cast<long long>(last) + interval >= static_cast<long long>(now)) {
        return false;
    }
    // Of the threads that loaded the same last value, only the one whose exchange succeeds tests
    // the file.
    if (!m_lastTest.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        return false; // another thread is testing right now
    }
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    CFile file;
    // An unopenable file reports no change and keeps m_modTime as it was.
    if (file.OpenPlaced(m_path, 1, 3).Failed()) {
        return false;
    }
    types::CTime modified;
    // Only a modification time that differs from the stored one counts as a change, and that time
    // is then stored.
    if (file.GetFileTime(nullptr, &modified, nullptr).Failed() || !(modified != m_modTime)) {
        return false;
    }
    m_modTime = modified;
    return true;
}

RetCodeFull CLogCfg::ReadConfig()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogCfg::ReadConfig", rc);
    if (CLogShutdown::IsShutDown()) {
        rc = O_S_FALSE;
        return rc;
    }
    CStrW logPath;
    bool namesLogPath = false;
    rc = ReadConfigLocked(logPath, namesLogPath);
    // After the mutex: a target's own lock may be held by a write that waits for its file.
    if (namesLogPath) {
        SetLogPath(logPath);
    }
    return rc;
}

RetCodeFull CLogCfg::ReadConfigLocked(CStrW& logPath, bool& namesLogPath)
{
    RetCodeFull rc;
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    // Cleared so that a path from an earlier reading is not handed out again.
    m_logPathRead = false;
    CFile file;
    // Only a regular file is read: a FIFO would never end, as this descriptor can also write.
    rc = file.OpenPlaced(m_path, 3, 1);
    // A missing file is created with the default text and opened once more.
    if (rc == O_E_NOT_FOUND) {
        rc = CreateDefaultCfgFile();
        if (rc.Succeeded()) {
            rc = file.OpenPlaced(m_path, 3, 1);
        }
    }
    // If the open failed for another reason, nothing is read and rc keeps that failure.
    if (file.IsOpen()) {
        rc = ProcessCfg(file);
        file.Close();
    }
    // The path is copied out while the mutex is still held, and then cleared.
    namesLogPath = m_logPathRead;
    if (m_logPathRead) {
        logPath <<= m_readLogPath;
        m_logPathRead = false;
    }
    return rc;
}

// Reads one byte at a time and drops '\r', so CRLF files read like LF files. A last line without
// '\n' comes back together with O_S_EOF.
RetCodeFull CLogCfg::ReadCfgLine(CFile& file, CStrA& line)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogCfg::ReadCfgLine", rc);
    line.Empty();
    for (;;) {
        char byte = 0;
        size_t got = 0;
        rc = file.BinaryRead(&byte, 1, &got);
        if (rc.Failed() || rc == O_S_EOF) {
            return rc;
        }
        if (byte == '\r') {
            continue;
        }
        if (byte == '\n') {
            return rc;
        }
        line.Append(byte);
    }
}

// Returns 0 for a section header with its name in key, 1 for key=value, and 2 for a line with
// nothing to apply. Comments start at a ';' outside double quotes, so in `MaxFileSize= 2000 ; max`
// the key is "MaxFileSize" and the value "2000".
int CLogCfg::ParseCfgLine(const CStrA& line, CStrA& key, CStrA& value)
{
    CStrA copy(line);
    bool quoted = false;
    for (size_t at = 0; at < copy.Length(); ++at) {
        char c = copy.Get()[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            copy.Resize(at);
            break;
        }
    }
    if (copy.IsEmpty()) {
        return 2;
    }
    // '=' is tested before brackets, so "[A]=1" counts as a key=value line.
    long equals = copy.Find('=');
    if (equals >= 0) {
        key = copy.SubStrIdx(0, static_cast<size_t>(equals));
        value = copy.SubStrIdx(static_cast<size_t>(equals) + 1, copy.Length());
        key.Trim(" \t");
        value.Trim(" \t\"");
        return 1;
    }
    long open = copy.Find('[');
    long close = copy.Find(']');
    // At least one character must sit between the brackets: "[Output]" has open 0 and close 7,
    // giving key "Output", while "[]" is rejected.
    if (open < 0 || close < 0 || close < open + 2) {
        return 2;
    }
    key = copy.SubStrIdx(static_cast<size_t>(open) + 1, static_cast<size_t>(close));
    value.Empty();
    return 0;
}

void CLogCfg::ProcessOutputSection(const CStrA& key, const CStrA& value)
{
    for (FLogTarget* target = CLogTargets::GetNextTarget(nullptr); target != nullptr;
         target = CLogTargets::GetNextTarget(target)) {
        // Only the first target whose name matches is set. Any positive number enables it, and
        // unknown keys are ignored.
        if (EqualIgnoringCase(key, target->MyName())) {
            int number = 0;
            if (CCfgVal::ToNumber(value, &number).Succeeded()) {
                target->Enabled().store(number > 0 ? 1 : 0, std::memory_order_relaxed);
            }
            return;
        }
    }
}

void CLogCfg::ProcessGlobalSection(const CStrA& key, const CStrA& value)
{
    int number = 0;
    if (EqualIgnoringCase(key, "MinSeverity")) {
        if (CCfgVal::ToNumber(value, &number).Succeeded()) {
            m_minSeverity = number;
        }
    } else if (EqualIgnoringCase(key, "LogPath")) {
        CStrA directory(value);
        // Trailing separators go, so "dir/" becomes "dir". The result waits in m_readLogPath until
        // ReadConfigLocked hands it out.
        directory.TrimRight("\\/");
        CStrW wide;
        if (CStrConv::Utf8ToUtfW(directory, wide).Succeeded()) {
            m_readLogPath <<= wide;
            m_logPathRead = true;
        }
    } else if (EqualIgnoringCase(key, "MaxFileSize")) {
        // A value of 2000 kbytes gives 2,048,000 bytes for each target.
        if (CCfgVal::ToNumber(value, &number).Succeeded()) {
            // 64-bit, so that sizes of 2 GiB and more do not wrap.
            SetMaxLogSize(static_cast<std::uint64_t>(number) * 1024u);
        }
    }
}

void CLogCfg::ProcessNamespaceSeverities(const CStrA& key, const CStrA& value, RegisteredMap& unlisted)
{
    int number = 0;
    if (CCfgVal::ToNumber(value, &number).Failed()) {
        return;
    }
    // A name listed twice keeps its first value: later lines neither replace it here nor find it
    // in unlisted again.
    if (m_fileValues.find(key) == m_fileValues.end()) {
        m_fileValues.emplace(key, number);
    }
    auto waiting = unlisted.find(key);
    if (waiting != unlisted.end()) {
        // A name known only from the startup list has no severity to store, but it still counts as
        // listed.
        if (waiting->second != nullptr) {
            waiting->second->store(number, std::memory_order_relaxed);
        }
        unlisted.erase(waiting);
    }
}

RetCodeFull CLogCfg::ProcessCfg(CFile& file)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogCfg::ProcessCfg", rc);
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    // unlisted starts with every registered name, and listing a name removes it. m_fileValues is
    // cleared so that names dropped from the file fall back to the minimum.
    RegisteredMap unlisted(m_registered);
    m_fileValues.clear();

    CStrA section, line, key, value;
    for (;;) {
        rc = ReadCfgLine(file, line);
        // A failed read stops the loop before parsing, while a final line read with O_S_EOF is
        // applied first.
        if (rc.Failed()) {
            break;
        }
        switch (ParseCfgLine(line, key, value)) {
        case 0:
            // The section lasts until the next header, so key=value lines before any header match
            // no section and are ignored.
            section = key;
            break;
        case 1:
            if (EqualIgnoringCase(section, "Output")) {
                ProcessOutputSection(key, value);
            } else if (EqualIgnoringCase(section, "Global")) {
                ProcessGlobalSection(key, value);
            } else if (EqualIgnoringCase(section, "NamespaceSeverity")) {
                ProcessNamespaceSeverities(key, value, unlisted);
            }
            break;
        default:
            break;
        }
        if (rc == O_S_EOF) {
            break;
        }
    }

    for (auto& [name, severity] : unlisted) {
        if (severity != nullptr) {
            severity->store(m_minSeverity, std::memory_order_relaxed);
        }
    }
    // MinSeverity acts as a floor: with MinSeverity 2 and "oipc = 0", the log gets 2, while
    // m_fileValues still records 0.
    for (auto& [name, severity] : m_registered) {
        if (severity != nullptr && severity->load(std::memory_order_relaxed) < m_minSeverity) {
            severity->store(m_minSeverity, std::memory_order_relaxed);
        }
    }
    if (!unlisted.empty()) {
        // Appended lines go after everything, also after content a failed read left unread, and
        // start on a line of their own.
        long long size = file.GetSize();
        char last = '\n';
        size_t got = 0;
        // For an empty file got stays 0, so no newline is written before the appended lines.
        if (size > 0 && file.Seek(-1, SeekEnd).Succeeded()) {
            file.BinaryRead(&last, 1, &got);
        }
        file.Seek(0, SeekEnd);
        if (got == 1 && last != '\n') {
            WriteText(file, "\n");
        }
        // Lines that landed in another section would count as unlisted at every reading and be
        // appended again each time.
        if (!EqualIgnoringCase(section, "NamespaceSeverity")) {
            WriteText(file, "[NamespaceSeverity]\n");
        }
        // The just-stored minimum is written for each name, so the next reading finds the names
        // listed and leaves them alone.
        AppendNamespaces(file, unlisted);
    }
    return rc;
}

RetCodeFull CLogCfg::AppendNamespaces(CFile& file, const RegisteredMap& namespaces)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogCfg::AppendNamespaces", rc);
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    CStrA line;
    for (const auto& [name, severity] : namespaces) {
        // One line per name, such as "oipc = 3". A null pointer writes the minimum severity, and
        // rc keeps only the last write's result.
        line.Format("%s = %d\n", name.Get(),
                    severity != nullptr ? severity->load(std::memory_order_relaxed) : m_minSeverity);
        rc = file.Write(line.GetBlob());
    }
    return rc;
}

RetCodeFull CLogCfg::CreateDefaultCfgFile()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CLogCfg::CreateDefaultCfgFile", rc);
    CAutoLockT<CForkHeldMutex> lock(Mutex());
    CFile file;
    rc = file.Open(m_path, 2, 2, 1, 0600);
    if (rc.Failed()) {
        // If the open fails, the directories up to the last separator are created and the open is
        // tried once more; a path without a separator returns the first failure.
        long separator = m_path.ReverseFind(utils::CFsUtilsBase::GetPathSeparator(), static_cast<size_t>(-1));
        if (separator >= 0) {
            rc = CFile::CreateDirectoryRecursive(m_path.SubStrIdx(0, static_cast<size_t>(separator)), 1);
            if (rc.Succeeded()) {
                rc = file.Open(m_path, 2, 2, 1, 0600);
            }
        }
    }
    if (!file.IsOpen()) {
        return rc;
    }
    // Writes the head, then one "name = flag" line per target under [Output], then the global
    // block, then every registered namespace. Errors from the target lines and from the namespace
    // append do not change rc.
    rc = WriteText(file, kDefaultHead);
    if (rc.Succeeded()) {
        CStrA line;
        for (FLogTarget* target = CLogTargets::GetNextTarget(nullptr); target != nullptr;
             target = CLogTargets::GetNextTarget(target)) {
            line.Format("%s = %d\n", target->MyName(), target->Enabled().load(std::memory_order_relaxed));
            file.Write(line.GetBlob());
        }
        rc = WriteText(file, kDefaultGlobal);
        AppendNamespaces(file, m_registered);
    }
    file.Close();
    return rc;
}

} // namespace opl::system::log
