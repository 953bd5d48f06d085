#pragma once
// A child process for tests: started from an argument vector with pipes on its standard input
// and output, read with deadlines, and never left running when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bsupport::testkit {

struct SChildOptions {
    // The child leads a process group of its own, and Stop ends the whole group (a browser
    // with its helper processes).
    bool ownProcessGroup = false;
    // The child's standard output and error go to /dev/null instead of the pipe and ours.
    bool quiet = false;
    // NAME=value entries added to the child's environment.
    std::vector<std::string> environment;
};

class CChildProcess {
public:
    CChildProcess() = default;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    // Kills and reaps a child that still runs.
    ~CChildProcess();

    // Runs argv[0] (a path) with argv. Standard error stays the caller's. False with the
    // reason in *why when the program could not be started.
    bool Start(const std::vector<std::string>& argv, std::string* why, const SChildOptions& options = {});

    bool WriteAll(const std::string& bytes);
    // Ends the child's input.
    void CloseInput();
    // Stops reading: the child's next write to its output fails.
    void CloseOutput();

    // Exactly count bytes, unless the output ends or the deadline passes first (false).
    bool ReadExact(std::string* bytes, std::size_t count, int timeoutMs);
    // One line without its newline.
    bool ReadLine(std::string* line, int timeoutMs);
    // Everything up to the end of the output.
    bool ReadToEnd(std::string* bytes, int timeoutMs);

    // The exit status of waitpid when the child ended in time; false otherwise.
    bool Wait(int timeoutMs, int* status);
    // SIGTERM, a short grace, then SIGKILL; reaps the child.
    void Stop();

    pid_t Pid() const { return m_pid; }

private:
    bool ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    bool m_group = false;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending; // bytes read from the output and not yet handed out
    bool m_outputEnded = false;
};

// A native-messaging frame: the text's length in host byte order, then the text.
std::string Frame(const std::string& text);
// Reads one frame's text from the child's output.
bool ReadFrame(CChildProcess& child, std::string* text, int timeoutMs);

} // namespace bsupport::testkit
