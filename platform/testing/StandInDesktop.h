#pragma once

// Test helper: a session with no known desktop and no display, whose applications are stand-ins
// that note the arguments they get. A desktop entry in a private XDG data folder is the default
// application of text/plain (mimeapps.list in the private XDG configuration folder), with the
// Exec value and further lines of the entry given ("{viewer}" stands for the stand-in viewer's
// path); no application is registered for another type or scheme unless the test adds one. A
// stand-in of Debian's x-www-browser comes first on PATH. OpenWithGio opens as the real "gio open"
// does, for a test that compares an open with it.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::testsupport {

class StandInDesktop {
public:
    explicit StandInDesktop(const std::string& exec = "{viewer} %f", const std::string& lines = "")
    {
        char pattern[] = "/tmp/standindesktop.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        for (const char* folder : {"bin", "runs", "data/applications", "config", "files", "runtime"})
            std::filesystem::create_directories(m_dir + "/" + folder);
        // The system's MIME database, so that content types are known; no system desktop entry.
        std::filesystem::create_directory_symlink("/usr/share/mime", m_dir + "/data/mime");
        for (const char* name : {"viewer", "x-www-browser"}) {
            const std::string path = m_dir + "/bin/" + name;
            std::ofstream(path) << "#!/bin/sh\n"
                                << "note='" << m_dir << "/runs/." << name << ".'$$\n"
                                << "{ printf '%s\\000' '" << name << "'; for a in \"$@\"; do printf '%s\\000' \"$a\"; "
                                << "done; } > \"$note\"\n"
                                << "mv \"$note\" '" << m_dir << "/runs/" << name << ".'$$\n";
            ::chmod(path.c_str(), 0755);
        }
        AddApplication("odtest-viewer", exec, {"text/plain"}, lines);
        const char* path = std::getenv("PATH");
        m_environment = {"PATH=" + m_dir + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"),
                         "HOME=" + m_dir,
                         "XDG_DATA_HOME=" + m_dir + "/data",
                         "XDG_DATA_DIRS=" + m_dir + "/data",
                         "XDG_CONFIG_HOME=" + m_dir + "/config",
                         "XDG_CONFIG_DIRS=" + m_dir + "/config",
                         "XDG_RUNTIME_DIR=" + m_dir + "/runtime",
                         "DBUS_SESSION_BUS_ADDRESS=disabled:",
                         "DISPLAY=",
                         "WAYLAND_DISPLAY=",
                         "XDG_CURRENT_DESKTOP=",
                         "DESKTOP_SESSION=",
                         "DESKTOP=",
                         "KDE_FULL_SESSION=",
                         "GNOME_DESKTOP_SESSION_ID=",
                         "MATE_DESKTOP_SESSION_ID=",
                         "LXQT_SESSION_CONFIG=",
                         "BROWSER="};
    }
    ~StandInDesktop()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    StandInDesktop(const StandInDesktop&) = delete;
    StandInDesktop& operator=(const StandInDesktop&) = delete;

    // NAME=value entries for a process in this session.
    const std::vector<std::string>& Environment() const { return m_environment; }
    // Puts this process in the session; GLib reads the XDG folders once, so this comes before
    // its first use. Not undone.
    void Enter() const
    {
        for (const std::string& entry : m_environment) {
            const std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }

    // Adds the desktop entry <id>.desktop with the Exec value and further lines given (as the
    // constructor takes them), the default application of each type ("x-scheme-handler/<scheme>"
    // for a URL scheme); before the session is entered or a process of it started.
    void AddApplication(const std::string& id, const std::string& exec, const std::vector<std::string>& types,
                        const std::string& lines = "")
    {
        std::string line = exec;
        const std::string placeholder = "{viewer}";
        for (std::size_t at; (at = line.find(placeholder)) != std::string::npos;)
            line.replace(at, placeholder.size(), m_dir + "/bin/viewer");
        std::string mimeTypes;
        for (const std::string& type : types) {
            mimeTypes += type + ";";
            m_defaults += type + "=" + id + ".desktop\n";
        }
        std::ofstream(m_dir + "/data/applications/" + id + ".desktop")
            << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << line << "\n"
            << lines << "MimeType=" << mimeTypes << "\n";
        std::ofstream(m_dir + "/config/mimeapps.list") << "[Default Applications]\n" << m_defaults;
    }

    // A folder for the files the test opens.
    std::string Files() const { return m_dir + "/files"; }

    // The runs of the stand-ins since the last Clear: the stand-in's name, then its arguments.
    std::vector<std::vector<std::string>> Runs() const
    {
        std::vector<std::vector<std::string>> runs;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/runs")) {
            if (entry.path().filename().string().front() == '.')
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            std::vector<std::string> run;
            for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
                run.push_back(text.substr(start, end - start));
            runs.push_back(run);
        }
        std::sort(runs.begin(), runs.end());
        return runs;
    }
    // Waits (generously: the viewer may start after the open answered) for a first run, or for
    // as many as given.
    std::vector<std::vector<std::string>> WaitForRuns(std::size_t count = 1,
                                                      std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<std::vector<std::string>> runs;
        while ((runs = Runs()).size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return runs;
    }
    void Clear() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/runs"))
            std::filesystem::remove(entry.path());
    }

    // Opens the file or URL with the real "gio open" (GLib's own command) from our folder, with the
    // environment given (NAME=value entries; none: ours); answers its exit status, or -1 where it
    // did not start or end within a minute (it is ended then). The application that GIO starts
    // may still run after it has ended.
    static int OpenWithGio(const std::string& text, const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> args = {"gio", "open", text};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> entries = environment;
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, "/usr/bin/gio", nullptr, nullptr, argv.data(),
                          environment.empty() ? environ : envp.data()) != 0)
            return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string m_dir;
    std::string m_defaults; // the lines of mimeapps.list
    std::vector<std::string> m_environment;
};

} // namespace platform::testsupport
