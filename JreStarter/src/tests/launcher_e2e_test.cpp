// The built JreStarter started as a program, with its configuration file beside it, a real
// Java runtime and a small Java class that prints what it received.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser-support/testkit/ChildProcess.h"
#include "opl/testing/Fifo.h"
#include "opl/testing/TempDir.h"
#include "platform/testing/ChildSignalIgnored.h"

namespace {

namespace fs = std::filesystem;
using bsupport::testkit::CChildProcess;
using bsupport::testkit::SChildOptions;
using opl::testing::CTempDir;

// The runtime every test here needs; SetUp skips the whole fixture when its libjvm.so is absent.
const std::string kJdk = "/usr/lib/jvm/java-17-openjdk-amd64";
// The output read and the wait each use it, so a hung run can take up to twice this long before
// failing.
constexpr int kTimeoutMs = 120000; // only catches a hang: a JVM start on a loaded machine is slow

// One alert as recorded by the launcher: its level, its header and its message, already unescaped.
struct SAlert {
    std::string level;
    std::string header;
    std::string message;
};

struct SRun {
    int status = -2; // exit status; -1 when killed by a signal
    std::string output;
    std::vector<SAlert> alerts;
};

// Undoes the record's escaping: backslash-t and backslash-n become tab and newline, and any other
// escaped character stands for itself, so a doubled backslash gives one. A lone backslash at the
// end is kept as it is. Example: the six characters a\tb\\c become "a", tab, "b\c".
std::string Unescape(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            char next = field[++i];
            text += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Splits each record line at tabs before unescaping, so a tab written escaped inside a field does
// not split it; only lines of exactly four fields whose first is "alert" are kept, and any other
// line is ignored.
std::vector<SAlert> ReadAlerts(const std::string& path)
{
    std::vector<SAlert> alerts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Each tab ends one field; the text after the last tab, or the whole line when there is
        // none, is pushed as the final field below.
        for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(Unescape(line.substr(start, tab - start)));
            start = tab + 1;
        }
        fields.push_back(Unescape(line.substr(start)));
        if (fields.size() == 4 && fields[0] == "alert") {
            alerts.push_back({fields[1], fields[2], fields[3]});
        }
    }
    return alerts;
}

// An application folder App/MacOS with a copy of the launcher (its own directory decides where
// the configuration is looked for), App/Resources, and fake java_home tools.
class LauncherTest : public ::testing::Test {
protected:
    // The launcher copy goes into App/MacOS, so its configuration is looked for beside it and in
    // ../Resources. The tools cover the answers the tests need: a bundle home ending in a newline,
    // a plain home without one, an exit 1, a script without execute permission and a /System home.
    void SetUp() override
    {
        if (!fs::exists(kJdk + "/lib/server/libjvm.so")) {
            GTEST_SKIP() << "no OpenJDK 17 under " << kJdk;
        }
        fs::create_directories(m_dir.Path("App/MacOS"));
        fs::create_directories(m_dir.Path("App/Resources"));
        fs::create_directories(m_dir.Path("App/work"));
        fs::copy_file(JRESTARTER_PATH, Exe());
        fs::create_directories(m_dir.Path("x.jdk/Contents"));
        fs::create_directory_symlink(kJdk, m_dir.Path("x.jdk/Contents/Home"));
        MakeTool("bundle-layout", "printf '%s\\n' '" + m_dir.Path("x.jdk/Contents/Home") + "'");
        MakeTool("no-line-end", "printf '%s' '" + kJdk + "'");
        MakeTool("none", "exit 1");
        MakeTool("not-executable", "exit 1");
        ::chmod(m_dir.Path("not-executable").c_str(), 0600);
        MakeTool("legacy", "printf '/System/Library/Java/JavaVirtualMachines/1.6.0.jdk/Contents/Home\\n'");
        // By default every launch uses the build's java_home tool; tests and cases change m_tool
        // before calling Launch.
        m_tool = JAVA_HOME_TOOL_PATH;
    }

    std::string Exe() const { return m_dir.Path("App/MacOS/JreStarter"); }

    void MakeTool(const std::string& name, const std::string& body)
    {
        const std::string path = m_dir.Path(name);
        // These scripts record nothing; only UseTool's script in the loader tests writes its
        // arguments.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
    }

    void WriteConfig(const std::string& where, const std::string& text) { std::ofstream(m_dir.Path(where)) << text; }

    static std::string Config(const std::string& extra, const std::string& mainClass = "probe.Probe")
    {
        // PROBE_CLASSES is a string literal joined at compile time; the three mandatory keys come
        // first and the extra lines follow them.
        return "classPath=" PROBE_CLASSES "\nmainClass=" + mainClass + "\nJvmApiEncoding=UTF8\n" + extra;
    }

    // asUser: run as a user without root's right to read what its modes deny (root runs it in a
    // user namespace of its own that maps another user to root). childSignalIgnored: started by a
    // parent that ignores SIGCHLD.
    SRun Launch(const std::vector<std::string>& args = {}, bool asUser = false, bool childSignalIgnored = false)
    {
        std::vector<std::string> argv{Exe()};
        // unshare is prepended only when running as root; any other user already lacks the rights
        // the mode denies.
        if (asUser && ::geteuid() == 0) {
            argv.insert(argv.begin(), {"/usr/bin/unshare", "--user", "--map-user=65534", "--map-group=65534"});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        if (childSignalIgnored) {
            argv = platform::testsupport::WithChildSignalIgnored(argv);
        }
        SChildOptions options;
        // OD_PLATFORM_RECORD names the file that the launcher's alerts are written to, which
        // ReadAlerts parses after the run.
        options.environment = {"OD_JAVA_HOME_TOOL=" + m_tool, "OD_PLATFORM_RECORD=" + m_dir.Path("record"),
                               // LeakSanitizer's tracer cannot walk the threads of a JVM.
                               "ASAN_OPTIONS=detect_leaks=0"};
        CChildProcess child;
        std::string why;
        SRun run;
        if (!child.Start(argv, &why, options)) {
            ADD_FAILURE() << why;
            // A child that could not start gives the default status -2, no output and no alerts.
            return run;
        }
        // Closing input means a child that reads its standard input sees end of file instead of
        // waiting.
        child.CloseInput();
        // The output is read to its end before waiting, so a child blocked on a full pipe cannot
        // stall the wait.
        EXPECT_TRUE(child.ReadToEnd(&run.output, kTimeoutMs));
        int status = 0;
        const bool ended = child.Wait(kTimeoutMs, &status);
        EXPECT_TRUE(ended);
        // Death by a signal and a timeout both give -1, so neither can pass for an exit status.
        run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.alerts = ReadAlerts(m_dir.Path("record"));
        // Removed so that the next launch in the same test starts with no recorded alerts.
        fs::remove(m_dir.Path("record"));
        return run;
    }

    CTempDir m_dir;
    std::string m_tool;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(LauncherTest, RunsTheMainClassWithItsArguments)
{
    // Traced: launchArgs `-a "b c"` gives two arguments, which come before the command-line "d e"
    // and "f", four in all. currentDir ../work is taken from App/MacOS, an option value keeps its
    // inner "=", ${HOME} expands, and an unset variable expands to nothing. The Resources file
    // names probe.NoMain, so success also shows the file beside the launcher was the one taken.
    WriteConfig("App/MacOS/JVMConfig.cfg",
                Config("JreVersion=17\nlaunchArgs=-a \"b c\"\ncurrentDir=../work\noption=-Dprobe.option=x=y\n"
                       "expandOption=-Dprobe.expanded=${HOME}/z\nexpandOption2=$OD_LAUNCHER_UNSET\n"));
    WriteConfig("App/Resources/JVMConfig.cfg", Config("", "probe.NoMain"));
    SRun run = Launch({"d e", "f"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.alerts.empty());
    const std::string expected = "args=4\narg0=-a\narg1=b c\narg2=d e\narg3=f\nprobe.option=x=y\nprobe.expanded=" +
                                 std::string(std::getenv("HOME")) + "/z\njava.class.path=" PROBE_CLASSES "\n";
    // Compares only the prefix, since the probe goes on to print the Java version and the current
    // folder, checked separately.
    EXPECT_EQ(run.output.substr(0, expected.size()), expected) << run.output;
    EXPECT_TRUE(Contains(run.output, "java.version=17.")) << run.output;
    EXPECT_TRUE(Contains(run.output, "cwd=" + fs::canonical(m_dir.Path("App/work")).string() + "\n")) << run.output;
}

// The ignored SIGCHLD of the parent would reach the launcher through exec, and the system would
// take java_home's status before the launcher reads it.
TEST_F(LauncherTest, RunsTheMainClassWhenItsParentIgnoresChildSignals)
{
    WriteConfig("App/MacOS/JVMConfig.cfg", Config("JreVersion=17\n"));
    // childSignalIgnored: the launcher is started by a parent that ignores SIGCHLD.
    SRun run = Launch({"a", "b"}, false, true);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_TRUE(Contains(run.output, "args=2\narg0=a\narg1=b\n")) << run.output;
}

TEST_F(LauncherTest, RuntimeFoundThroughEveryToolAnswer)
{
    WriteConfig("App/Resources/JVMConfig.cfg", Config(""));
    // One tool prints the bundle home with a newline, the other the plain home without one; both
    // must lead to a running class.
    for (const char* tool : {"bundle-layout", "no-line-end"}) {
        SCOPED_TRACE(tool);
        m_tool = m_dir.Path(tool);
        SRun run = Launch();
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(Contains(run.output, "args=0\n")) << run.output;
        EXPECT_TRUE(run.alerts.empty());
    }
}

// Each failure ends the process with status 1 after the alerts it calls for.
TEST_F(LauncherTest, FailuresShowTheirAlerts)
{
    struct Case {
        const char* name;
        std::string config; // empty: no configuration file; kFifo, kSocket, kFolder: that in its place;
                            // kLocked: a valid file without read permission
        std::string tool;   // empty: our java_home; kDefaultTool: none named, the build's setting;
                            // kRelativeTool: the relative name "absent"
        std::vector<std::string> args;
        // Every alert's header, in order; an empty list means the run must fail without any alert.
        std::vector<std::string> headers;
        std::vector<std::string> texts; // parts of the last alert's message
    };
    const std::string kFifo = "fifo";
    const std::string kSocket = "socket";
    const std::string kFolder = "folder";
    const std::string kLocked = "locked";
    const std::string kDefaultTool = "default";
    const std::string kRelativeTool = "relative";
    // The full line the alert must hold when the tool named in OD_JAVA_HOME_TOOL does not exist;
    // "absent" is never created.
    const std::string kAbsentTool =
        "  The Java home tool " + m_dir.Path("absent") + ", which OD_JAVA_HOME_TOOL names, cannot be started.\n";
    const std::string kNotOpen = "O_E_NOT_OPEN: Object is not open";
    const std::string kMustBeOpened = "  File must be opened.\n";
    // Among the cases, "invalid configuration" lacks mainClass and expects an "Error" alert before
    // the "Critical Error". "no runtime" fails with status 1 and no alert at all, and "requested
    // version missing" checks no text here. "argument not UTF-8" expects the header "Critical
    // error" with a lower-case e.
    const Case cases[] = {
        {"main throws",
         Config("launchArgs=--throw\n"),
         "",
         {},
         {"Critical Error"},
         {"Main method throws:java.lang.IllegalStateException"}},
        {"missing class", Config("", "probe.Absent"), "", {}, {"Critical Error"}, {"Class probe/Absent not found"}},
        {"missing class of other letters",
         Config("", "com.ex\xC3\xA4mple.Gr\xC3\xB6\xC3\x9F\x65"),
         "",
         {},
         {"Critical Error"},
         {"Class com/ex\xC3\xA4mple/Gr\xC3\xB6\xC3\x9F\x65 not found"}},
        {"no main method", Config("", "probe.NoMain"), "", {}, {"Critical Error"}, {"Main method not found"}},
        {"bad JVM option",
         Config("option=-XX:MaxHeapSize=abc\n"),
         "",
         {},
         {"Critical Error"},
         {"Starting Java Virtual Machine failed with error code: -6"}},
        {"JVM ends the process while starting",
         Config("option1=-Xmx1k\n"),
         "",
         {},
         {"Critical Error"},
         {"Starting Java Virtual Machine failed: it aborted the process"}},
        {"no configuration", "", "", {}, {"Critical Error"}, {kNotOpen, kMustBeOpened, "/JVMConfig.cfg: not found\n"}},
        {"unreadable configuration",
         kLocked,
         "",
         {},
         {"Critical Error"},
         {kNotOpen, kMustBeOpened, "/JVMConfig.cfg: permission denied\n"}},
        {"invalid configuration",
         "classPath=x\nJvmApiEncoding=UTF8\nNativeLibPath=lib\n",
         "",
         {},
         {"Error", "Critical Error"},
         {"Critical error during execution:\n"}},
        {"NUL in a configuration value",
         Config("option1=-Dprobe.option=a" + std::string(1, '\0') + "zz\n"),
         "",
         {},
         {"Critical Error"},
         {"The value of option1 holds a NUL character"}},
        {"FIFO as the configuration", kFifo, "", {}, {"Critical Error"}, {"JVMConfig.cfg: not a regular file"}},
        {"socket as the configuration", kSocket, "", {}, {"Critical Error"}, {"JVMConfig.cfg: not a regular file"}},
        {"folder as the configuration", kFolder, "", {}, {"Critical Error"}, {"JVMConfig.cfg: not a regular file"}},
        {"expansion that the C library cannot take",
         Config("expandOption=-Dx=${OD_LAUNCHER_UNSET:?}\n"),
         "",
         {},
         {"Critical Error"},
         {"  method wordexp failed, returned: -2\n"}},
        {"requested version missing", Config("JreVersion=99\n"), "", {}, {"Critical Error"}, {}},
        {"legacy runtime", Config(""), "legacy", {}, {"Critical Error"}, {"Cannot load dynamic library"}},
        {"no runtime", Config(""), "none", {}, {}, {}},
        {"java_home tool missing", Config(""), "absent", {}, {"Critical Error"}, {"SYS: 2 - ", kAbsentTool}},
        {"java_home tool missing, a version requested",
         Config("JreVersion=17\n"),
         "absent",
         {},
         {"Critical Error"},
         {"SYS: 2 - ", kAbsentTool}},
        {"java_home tool not executable",
         Config(""),
         "not-executable",
         {},
         {"Critical Error"},
         {"SYS: 13 - ", "  The Java home tool " + m_dir.Path("not-executable") + ", which OD_JAVA_HOME_TOOL names"}},
        // Looked for in the launcher's current folder, its own: the alert names that place.
        {"relative java_home tool missing",
         Config(""),
         kRelativeTool,
         {},
         {"Critical Error"},
         {"SYS: 2 - ", "  The Java home tool " + fs::canonical(m_dir.Path("App/MacOS")).string() +
                           "/absent, which OD_JAVA_HOME_TOOL names, cannot be started.\n"}},
        {"default java_home tool missing",
         Config(""),
         kDefaultTool,
         {},
         {"Critical Error"},
         {"SYS: 2 - ", "  The Java home tool " JRESTARTER_JAVA_HOME_TOOL
                       " cannot be started; the environment variable OD_JAVA_HOME_TOOL can name another.\n"}},
        {"argument not UTF-8", Config(""), "", {"\xff"}, {"Critical error"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 0 does not stop root from reading, so the case cannot fail the way it expects.
        if (c.config == kLocked && ::geteuid() == 0) {
            continue; // root reads it all the same
        }
        // With the build's default tool installed, the launcher would find a runtime, and the case
        // could not fail as it expects.
        if (c.tool == kDefaultTool && fs::exists(JRESTARTER_JAVA_HOME_TOOL)) {
            continue; // installed here
        }
        const std::string config = m_dir.Path("App/MacOS/JVMConfig.cfg");
        // Removes what the previous case left; a folder left there is empty, so remove takes it
        // too. A case with an empty config then runs with no file at all.
        fs::remove(config);
        if (c.config == kFifo) {
            ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
        } else if (c.config == kSocket) {
            ASSERT_TRUE(opl::testing::MakeSocketFile(config));
        } else if (c.config == kFolder) {
            ASSERT_TRUE(fs::create_directory(config));
        } else if (c.config == kLocked) {
            WriteConfig("App/MacOS/JVMConfig.cfg", Config(""));
            ASSERT_EQ(::chmod(config.c_str(), 0), 0);
        } else if (!c.config.empty()) {
            WriteConfig("App/MacOS/JVMConfig.cfg", c.config);
        }
        // An empty value makes the launcher fall back to the build's default tool; "absent" is
        // relative, looked up from the launcher's own folder.
        m_tool = c.tool.empty()            ? JAVA_HOME_TOOL_PATH
                 : c.tool == kDefaultTool  ? ""
                 : c.tool == kRelativeTool ? "absent"
                                           : m_dir.Path(c.tool);
        SRun run = Launch(c.args);
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> headers;
        for (const SAlert& alert : run.alerts) {
            headers.push_back(alert.header);
            // Every alert of a failed start must be at level "stop".
            EXPECT_EQ(alert.level, "stop");
        }
        EXPECT_EQ(headers, c.headers);
        for (const std::string& text : c.texts) {
            // Only the last alert's message is searched for the expected parts.
            ASSERT_FALSE(run.alerts.empty());
            EXPECT_TRUE(Contains(run.alerts.back().message, text)) << text << "\n" << run.alerts.back().message;
        }
    }
}

// An expandOption value expands as the C library expands it, or fails the start with the
// C library's code; the launcher never ends by a signal, and no expansion changes the
// environment of the launcher or of java_home. "$@" reads the launcher's own arguments.
TEST_F(LauncherTest, NoExpansionEndsTheLauncherOrChangesItsEnvironment)
{
    // HOME may be unset in the test's environment; an empty prefix then keeps the expected values
    // well formed.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const std::string homeX = home + "/x";
    const std::string homeAB = home + "/a b";
    const std::string kAbandoned = "  method wordexp failed, returned: -2\n";
    struct Case {
        std::string value;
        const char* withNoArguments; // the expanded value; null: the start fails with failure
        const char* withTwoArguments;
        std::string failure; // a part of the alert when a start fails
    };
    // Traced from the table: "${OD_LAUNCHER_UNSET:-$@}" gives "" with no arguments but fails with
    // code -2 when "a" and "b" are given. The quoted cases after "~" leave "~'/" in the value, and
    // their ":=" or "=" assignments must reach neither the probe nor java_home. A 4 MiB value
    // fails with the length message instead.
    const Case cases[] = {
        {"${OD_LAUNCHER_UNSET:-$@}", "", nullptr, kAbandoned},
        {"$((1$@))", "1", nullptr, kAbandoned},
        {"${#OD_LAUNCHER_UNSET:-}", nullptr, nullptr, kAbandoned},
        {"${#OD_LAUNCHER_UNSET-}", nullptr, nullptr, kAbandoned},
        {"${#OD_LAUNCHER_UNSET:+}", "", "", ""},
        {"${#OD_LAUNCHER_UNSET=$OD_LAUNCHER_UNSET2}", nullptr, nullptr, kAbandoned},
        {"~'/$[]'", nullptr, nullptr, kAbandoned},
        {"~'/$(())'", nullptr, nullptr, kAbandoned},
        {"~'/${OD_LAUNCHER_UNSET?}'", nullptr, nullptr, kAbandoned},
        {"~" + std::string(4 * 1024 * 1024, 'u'), nullptr, nullptr, "  the text is longer than 65536 bytes\n"},
        {"$HOME/x", homeX.c_str(), homeX.c_str(), ""},
        {"~/x", homeX.c_str(), homeX.c_str(), ""},
        {"\"${HOME}/a b\"", homeAB.c_str(), homeAB.c_str(), ""},
        {"${OD_LAUNCHER_UNSET:-default}", "default", "default", ""},
        {"$((1+2))", "3", "3", ""},
        {"${OD_LAUNCHER_UNSET}${OD_LAUNCHER_UNSET2}", "", "", ""},
        {"~'/${OD_LAUNCHER_ASSIGNED:=leaked}'x'", "~'/leakedx", "~'/leakedx", ""},
        {"${OD_LAUNCHER_ASSIGNED=leaked}", "leaked", "leaked", ""},
        {"~'/${LD_PRELOAD:=/opl/no/such/lib.so}'x'", "~'//opl/no/such/lib.sox", "~'//opl/no/such/lib.sox", ""},
    };
    const std::string toolEnvironment = m_dir.Path("tool-environment");
    // Writes its environment, then hands its arguments to the real tool, so the start goes on
    // normally.
    MakeTool("recording", "env > '" + toolEnvironment + "'\nexec '" JAVA_HOME_TOOL_PATH "' \"$@\"");
    m_tool = m_dir.Path("recording");
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
            const char* expanded = args.empty() ? c.withNoArguments : c.withTwoArguments;
            SCOPED_TRACE(c.value.substr(0, 64) + " with " + std::to_string(args.size()) + " arguments");
            // Removed each round, so is_open below proves java_home ran during this launch.
            fs::remove(toolEnvironment);
            WriteConfig("App/MacOS/JVMConfig.cfg", Config("expandOption=-Dprobe.expanded=" + c.value + "\n"));
            SRun run = Launch(args);
            if (expanded == nullptr) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.alerts.size(), 1u);
                if (!run.alerts.empty()) {
                    EXPECT_EQ(run.alerts[0].header, "Critical Error");
                    EXPECT_TRUE(Contains(run.alerts[0].message, c.failure)) << run.alerts[0].message;
                }
                continue;
            }
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.alerts.empty());
            EXPECT_TRUE(Contains(run.output, "\nprobe.expanded=" + std::string(expanded) + "\n")) << run.output;
            // The probe prints "null" for an unset variable, so any assignment made while
            // expanding would show here.
            EXPECT_TRUE(Contains(run.output, "\nenv.OD_LAUNCHER_ASSIGNED=null\nenv.LD_PRELOAD=null\n")) << run.output;
            std::ifstream in(toolEnvironment);
            EXPECT_TRUE(in.is_open()) << "java_home ran";
            for (std::string line; std::getline(in, line);) {
                // rfind with position 0 is a prefix test: no line of the tool's environment may
                // set either variable.
                EXPECT_NE(line.rfind("OD_LAUNCHER_ASSIGNED=", 0), 0u) << line;
                EXPECT_NE(line.rfind("LD_PRELOAD=", 0), 0u) << line;
            }
        }
    }
}

// The first place that holds anything at all is the configuration: when it cannot be used, the
// start fails with an alert that names each path tried and why, and the second place is tried
// only when the first holds nothing.
TEST_F(LauncherTest, TheFirstConfigurationThatExistsIsTheOneTaken)
{
    // As root, the cases need unshare to run the launcher as another user; the test skips when
    // that cannot be done.
    if (::geteuid() == 0 && ::system("/usr/bin/unshare --user --map-user=65534 true 2>/dev/null") != 0) {
        GTEST_SKIP() << "root cannot run the launcher as another user here";
    }
    // The launcher looks beside its own real path.
    const std::string exeDir = fs::canonical(m_dir.Path("App/MacOS")).string();
    // The alert names each candidate as composed from the launcher's real folder, with "/./" and
    // "/../" left unresolved.
    const std::string beside = exeDir + "/./JVMConfig.cfg";
    const std::string resources = exeDir + "/../Resources/JVMConfig.cfg";
    const std::string besideFile = m_dir.Path("App/MacOS/JVMConfig.cfg");
    const std::string resourcesFolder = m_dir.Path("App/Resources");
    const std::string resourcesFile = resourcesFolder + "/JVMConfig.cfg";
    const auto validResources = [&] {
        WriteConfig("App/Resources/JVMConfig.cfg", Config("launchArgs=from-resources\n"));
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> lines; // of the alert, one per candidate tried, in order;
                                        // none: the file in Resources runs
    };
    const Case cases[] = {
        {"unsearchable folder",
         [&] {
             WriteConfig("App/Resources/JVMConfig.cfg", Config(""));
             ASSERT_EQ(::chmod(resourcesFolder.c_str(), 0), 0);
         },
         {beside + ": not found", resources + ": permission denied"}},
        {"dangling link",
         [&] {
             fs::create_symlink(m_dir.Path("absent.cfg"), besideFile);
         },
         {beside + ": not found", resources + ": not found"}},
        {"link loop",
         [&] {
             fs::create_symlink(resourcesFile, besideFile);
             fs::create_symlink(besideFile, resourcesFile);
         },
         {beside + ": a link loop", resources + ": a link loop"}},
        {"unreadable file beside",
         [&] {
             validResources();
             WriteConfig("App/MacOS/JVMConfig.cfg", Config(""));
             ASSERT_EQ(::chmod(besideFile.c_str(), 0), 0);
         },
         {beside + ": permission denied"}},
        {"folder beside",
         [&] {
             validResources();
             fs::create_directory(besideFile);
         },
         {beside + ": not a regular file"}},
        {"FIFO beside",
         [&] {
             validResources();
             ASSERT_EQ(::mkfifo(besideFile.c_str(), 0600), 0);
         },
         {beside + ": not a regular file"}},
        {"nothing beside", validResources, {}},
        {"dangling link beside",
         [&] {
             validResources();
             fs::create_symlink(m_dir.Path("absent.cfg"), besideFile);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Run as a user that mode 0 really denies, even when the tests run as root.
        SRun run = Launch({}, true);
        ::chmod(resourcesFolder.c_str(), 0755);
        fs::remove_all(besideFile);
        fs::remove_all(resourcesFile);
        if (c.lines.empty()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.alerts.empty());
            EXPECT_TRUE(Contains(run.output, "from-resources")) << run.output;
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(Contains(run.output, "from-resources")) << run.output;
        ASSERT_EQ(run.alerts.size(), 1u);
        const std::string& message = run.alerts[0].message;
        EXPECT_EQ(run.alerts[0].header, "Critical Error");
        // Every candidate line is searched after the previous match, which holds the lines to the
        // order they were tried in.
        std::size_t at = message.find("  File must be opened.\n");
        EXPECT_NE(at, std::string::npos) << message;
        for (const std::string& line : c.lines) {
            // In the candidates' order.
            at = message.find("  " + line + "\n", at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << message;
        }
        // One line means the first place held something that could not be used, so Resources must
        // never be named.
        if (c.lines.size() == 1) {
            EXPECT_FALSE(Contains(message, resources)) << "the second place was tried:\n" << message;
        }
    }
}

TEST_F(LauncherTest, AlertTextsOfConfigurationAndVersion)
{
    // A file with no keys: two alerts, the first listing each missing mandatory element on its own
    // line.
    WriteConfig("App/MacOS/JVMConfig.cfg", "// nothing\n");
    SRun invalid = Launch();
    ASSERT_EQ(invalid.alerts.size(), 2u);
    EXPECT_EQ(invalid.alerts[0].message,
              "Invalid configuration file: \nclassPath : Missing mandatory element.\n"
              "mainClass : Missing mandatory element.\nJvmApiEncoding : Missing mandatory element.\n");

    // The version reaches java_home as one argument, never through a shell.
    const std::string marker = m_dir.Path("marker");
    // If a shell ran the version, the "touch" would create the marker file.
    WriteConfig("App/MacOS/JVMConfig.cfg", Config("JreVersion=17; touch " + marker + "\n"));
    SRun missing = Launch();
    EXPECT_EQ(missing.status, 1);
    ASSERT_EQ(missing.alerts.size(), 1u);
    EXPECT_EQ(missing.alerts[0].message, "Requested JRE version 17; touch " + marker + " not found.");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LauncherTest, ExitStatusOfTheJavaClient)
{
    // The probe's "--exit 3" must become the launcher's exit status, without any alert.
    WriteConfig("App/MacOS/JVMConfig.cfg", Config("launchArgs=--exit 3\n"));
    SRun run = Launch();
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.alerts.empty());
}

} // namespace
