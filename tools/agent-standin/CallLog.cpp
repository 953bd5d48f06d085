#include "tools/agent-standin/CallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "opl/system/io/File.h"

namespace agentstandin {

namespace {

std::string ArgsText(const nlohmann::json& args)
{
    // Bytes that are no UTF-8 are replaced rather than failing the line.
    return args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

CCallLog::~CCallLog()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bOwned && m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
    m_pFile = nullptr;
}

opl::RetCodeFull CCallLog::Open(const std::string& target)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CCallLog::Open", rc);
    std::lock_guard<std::mutex> lock(m_Lock);
    if (target.empty()) {
        return rc;
    }
    if (target == "-") {
        m_pFile = stderr;
        m_bOwned = false;
        return rc;
    }
    // Another user may have put a link or a FIFO at the name: the open follows no link at the
    // name, and takes only a regular file, never waiting at one that is not. A file of another
    // user, or one with a second name (a hard link to someone's file), is never written either.
    struct stat info {};
    const int descriptor =
        opl::system::io::OpenPlacedFile(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, &info, 0600);
    const char* why = nullptr;
    if (descriptor == -1) {
        const int error = errno;
        why = error == ELOOP   ? "a symbolic link is at its name"
              : error == ENXIO ? "it is not a regular file"
                               : std::strerror(error);
    } else if (info.st_uid != ::geteuid()) {
        why = "another user owns it";
    } else if (info.st_nlink != 1) {
        why = "it has another name too";
    }
    if (why != nullptr) {
        if (descriptor != -1) {
            ::close(descriptor);
        }
        rc.Set(O_E_FAILURE).AddInfo("Cannot open the call log %s: %s", target.c_str(), why);
        return rc;
    }
    FILE* file = ::fdopen(descriptor, "a");
    if (file == nullptr) {
        ::close(descriptor);
        rc.Set(O_E_FAILURE).AddInfo("Cannot open the call log %s", target.c_str());
        return rc;
    }
    m_pFile = file;
    m_bOwned = true;
    return rc;
}

void CCallLog::Connect(const char* endpoint)
{
    Write(std::string(endpoint) + " connect");
}

void CCallLog::Call(const char* endpoint, const char* interfaceName, const char* wireName, const nlohmann::json& args)
{
    Write(std::string(endpoint) + " call " + interfaceName + " " + wireName + " " + ArgsText(args));
}

void CCallLog::Callback(const char* endpoint, const char* interfaceName, const char* wireName,
                        const nlohmann::json& args)
{
    Write(std::string(endpoint) + " callback " + interfaceName + " " + wireName + " " + ArgsText(args));
}

void CCallLog::Write(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pFile == nullptr) {
        return;
    }
    std::fputs(line.c_str(), m_pFile);
    std::fputc('\n', m_pFile);
    std::fflush(m_pFile);
}

} // namespace agentstandin
