#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "HostKitTestSupport.h"
#include "browser-support/testkit/ChildProcess.h"
#include "platform/corefoundation/CFString.h"
#include "platform/testing/SignalStorm.h"
#include "platform/testing/StandInDesktop.h"
#include "platform/testing/StubProgram.h"

namespace hostkittest {

namespace fs = std::filesystem;

namespace {

// The opener and pkexec are never run by these tests: the library records instead.
struct RecordingSetUp {
    RecordingSetUp()
    {
        char pattern[] = "/tmp/hostkittest.XXXXXX";
        dir = ::mkdtemp(pattern);
        record = dir + "/record";
        ::setenv("OD_PLATFORM_RECORD", record.c_str(), 1);
        ::unsetenv("OD_PLATFORM_ANSWERS");
    }
    ~RecordingSetUp() { fs::remove_all(dir); }
    std::string dir;
    std::string record;
    std::size_t read = 0;
};

RecordingSetUp& Recording()
{
    static RecordingSetUp setUp;
    return setUp;
}
[[maybe_unused]] const bool kRecordingSet = (Recording(), true);

} // namespace

const std::string& RecordFile()
{
    return Recording().record;
}

std::vector<std::string> NewRecordLines()
{
    std::ifstream file(Recording().record);
    std::stringstream all;
    all << file.rdbuf();
    const std::string text = all.str();
    std::vector<std::string> lines;
    std::size_t pos = Recording().read;
    for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        lines.push_back(text.substr(pos, end - pos));
    Recording().read = pos;
    return lines;
}

void HostKitTest::SetUpTestSuite()
{
    ASSERT_EQ(jnih::testkit::LoadJniLibrary("client_utils_hostkit"), "");
}

jclass HostKitTest::Class(const char* name)
{
    jclass cls = env->FindClass(name);
    EXPECT_NE(cls, nullptr) << name;
    return cls;
}

jmethodID HostKitTest::Static(jclass cls, const char* name, const char* sig)
{
    jmethodID id = env->GetStaticMethodID(cls, name, sig);
    EXPECT_NE(id, nullptr) << name;
    return id;
}

jstring HostKitTest::J(const std::string& utf8)
{
    return env->NewStringUTF(utf8.c_str());
}

std::pair<std::string, jlong> HostKitTest::Describe(jthrowable thrown)
{
    jclass cls = Class("com/olvane/client/utils/ClientUtilsNativeException");
    if (!env->IsInstanceOf(thrown, cls))
        return {"another exception", 0};
    const jlong code = env->CallLongMethod(thrown, env->GetMethodID(cls, "getCode", "()J"));
    EXPECT_FALSE(env->ExceptionCheck());
    auto message = static_cast<jstring>(
        env->CallObjectMethod(thrown, env->GetMethodID(cls, "getMessage", "()Ljava/lang/String;")));
    EXPECT_FALSE(env->ExceptionCheck());
    return {Text(message), code};
}

std::string HostKitTest::Text(jstring s)
{
    if (s == nullptr)
        return "<null>";
    const std::u16string units = jnih::testkit::JStringUnits(env, s);
    CFStringRef string = CFStringCreateWithCharacters(
        kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units.data()), static_cast<CFIndex>(units.size()));
    std::string text(4 * units.size() + 1, '\0');
    const bool ok = CFStringGetCString(string, text.data(), static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8);
    CFRelease(string);
    return ok ? std::string(text.c_str()) : "<not UTF-16>";
}

namespace {

class HostKit : public HostKitTest {
protected:
    void SetUp() override
    {
        HostKitTest::SetUp();
        hostKit = Class("com/olvane/client/utils/HostKit");
    }

    template <class... TArgs>
    jstring CallString(const char* name, const char* sig, TArgs... args)
    {
        return static_cast<jstring>(Obj(hostKit, Static(hostKit, name, sig), args...));
    }
    template <class... TArgs>
    jint CallInt(const char* name, const char* sig, TArgs... args)
    {
        return Int(hostKit, Static(hostKit, name, sig), args...);
    }
    template <class... TArgs>
    bool CallBool(const char* name, const char* sig, TArgs... args)
    {
        return Bool(hostKit, Static(hostKit, name, sig), args...);
    }

    jclass hostKit = nullptr;
};

TEST_F(HostKit, ProcessIdsAndNames)
{
    const jint pid = CallInt("getCurrentPidN", "()I");
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(Text(CallString("pidToProcessNameN", "(I)Ljava/lang/String;", pid)), "hostkit_tests");
    EXPECT_TRUE(CallBool("isProcessRunningN", "(I)Z", pid));
    for (const jint other : {0, -1, 0x7FFFFFF0}) {
        EXPECT_FALSE(CallBool("isProcessRunningN", "(I)Z", other)) << other;
        EXPECT_EQ(CallString("pidToProcessNameN", "(I)Ljava/lang/String;", other), nullptr) << other;
    }
}

// HOME and TMPDIR in a fresh directory for one test.
struct TempHome {
    TempHome()
    {
        char pattern[] = "/tmp/hostkithome.XXXXXX";
        root = ::mkdtemp(pattern);
        for (const char* name : {"HOME", "TMPDIR"}) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("HOME", (root + "/home").c_str(), 1);
        ::setenv("TMPDIR", root.c_str(), 1);
        fs::create_directory(root + "/home");
    }
    ~TempHome()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(root);
    }
    std::string root;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(HostKit, SpecialFolders)
{
    TempHome home;
    const std::string h = home.root + "/home";
    const struct {
        jint id;
        bool create;
        std::string path; // "<null>" when none
    } cases[] = {
        {0, false, "<null>"},
        {17, true, "<null>"},
        {-1, false, "<null>"},
        {7, false, h},
        {13, false, h + "/Library/Logs"},
        {8, false, home.root},
        {1, false, "<null>"},
        {1, true, h + "/Documents"},
        {1, false, h + "/Documents"},
        {2, true, h + "/Library/Application Support"},
        {16, true, h + "/.Trash"},
        {6, true, "<null>"},
        {11, true, "<null>"},
        {12, false, "<null>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            Text(CallString("getSpecialFolderPathN", "(IZ)Ljava/lang/String;", c.id, c.create ? JNI_TRUE : JNI_FALSE)),
            c.path)
            << c.id;
    }
    struct stat info {};
    ASSERT_EQ(::stat((h + "/Documents").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string file = h + "/keep.txt";
    std::ofstream(file) << "x";
    EXPECT_FALSE(CallBool("deleteToRecBinN", "(Ljava/lang/String;)Z", J(file)));
    EXPECT_FALSE(CallBool("deleteToRecBinN", "(Ljava/lang/String;)Z", nullptr));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(HostKit, PreferredLanguagesFollowTheEnvironment)
{
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved[4];
    for (int i = 0; i < 4; ++i) {
        const char* old = std::getenv(names[i]);
        saved[i] = old ? std::optional<std::string>(old) : std::nullopt;
        ::unsetenv(names[i]);
    }
    const jmethodID languages = Static(hostKit, "getPreferredLanguagesN", "()[Ljava/lang/String;");
    auto read = [&] {
        auto array = static_cast<jobjectArray>(Obj(hostKit, languages));
        std::vector<std::string> out;
        for (jsize i = 0; array != nullptr && i < env->GetArrayLength(array); ++i)
            out.push_back(Text(static_cast<jstring>(env->GetObjectArrayElement(array, i))));
        return out;
    };
    ::setenv("LANGUAGE", "de_CH.UTF-8:fr", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(read(), (std::vector<std::string>{"de-CH", "fr"}));
    ::unsetenv("LANGUAGE");
    EXPECT_EQ(read(), (std::vector<std::string>{"en-US"}));
    ::unsetenv("LANG");
    EXPECT_EQ(read(), std::vector<std::string>{});
    for (int i = 0; i < 4; ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
    }
}

TEST_F(HostKit, NormalizesInEachForm)
{
    const struct {
        jint form;
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        {2, u"e\u0301", u"\u00E9"},
        {0, u"\u00E9", u"e\u0301"},
        {7, u"\u00E9", u"e\u0301"},
        {-1, u"\u00E9", u"e\u0301"},
        {3, u"\uFB01", u"fi"},
        {2, u"\uFB01", u"\uFB01"},
        {1, u"\uFB01\u00E9", u"fie\u0301"},
        {2, u"\U0001F600x", u"\U0001F600x"},
        {2, u"", u""},
    };
    const jmethodID normalize = Static(hostKit, "normalizeUnicodeStringN", "(ILjava/lang/String;)Ljava/lang/String;");
    for (const auto& c : cases) {
        auto result = static_cast<jstring>(Obj(hostKit, normalize, c.form, J(c.text)));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(jnih::testkit::JStringUnits(env, result), c.expected) << c.form;
    }
    EXPECT_EQ(Obj(hostKit, normalize, 2, nullptr), nullptr);
}

TEST_F(HostKit, UnameStrings)
{
    jclass mac = Class("com/olvane/client/utils/HostKit$Mac");
    const jmethodID uname = Static(mac, "getUnameStringsN", "(I)Ljava/lang/String;");
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    const char* const fields[] = {names.sysname, names.nodename, names.release, names.version, names.machine};
    for (jint i = 0; i < 5; ++i)
        EXPECT_EQ(Text(static_cast<jstring>(Obj(mac, uname, i))), fields[i]);
    EXPECT_EQ(Obj(mac, uname, -1), nullptr);
    EXPECT_EQ(Obj(mac, uname, 5), nullptr);
}

TEST_F(HostKit, OpensUrlsAndPathsThroughTheOpener)
{
    NewRecordLines();
    const struct {
        std::u16string text;
        bool opened;
        const char* line; // nullptr: nothing reaches the opener
    } cases[] = {
        {u"/tmp/a b.txt", true, "open\tfile:///tmp/a%20b.txt"},
        {u"http://example.com/x?y=1#z", true, "open\thttp://example.com/x?y=1#z"},
        {u"mailto:someone@example.com", true, "open\tmailto:someone@example.com"},
        {u"/Users/a/mailto_list.txt", false, nullptr}, // taken as a URL, which it is not
        {u"http://example.com/a b", false, nullptr},
        {u"/tmp/\u00E9t\u00E9;$(id)", true, "open\tfile:///tmp/%C3%A9t%C3%A9%3B%24%28id%29"},
        {u"-x", true, nullptr}, // a file path: made absolute below the current directory
        // A U+0000 is refused whole: the opener would open another file or link.
        {std::u16string(u"/tmp/x\0y", 8), false, nullptr},
        {std::u16string(u"http://example.com/a\0b", 22), false, nullptr},
        {std::u16string(u"mailto:a@example.com\0", 21), false, nullptr},
        // So is one written as an escape in a file URL: the opener decodes it into the path.
        {u"file:///dir/x%00y", false, nullptr},
        {u"FILE:///dir/x%00y", false, nullptr},
        {u"File://localhost/tmp/%00.txt", false, nullptr},
        {u"fIlE:///tmp/a.txt?q=%00", false, nullptr},
        {u"file:///tmp/x%2500y", true, "open\tfile:///tmp/x%2500y"},
        {u"https://example.com/a%00b", true, "open\thttps://example.com/a%00b"}, // the browser's to read
    };
    const jmethodID open = Static(hostKit, "openFileN", "(Ljava/lang/String;)Z");
    for (const auto& c : cases) {
        EXPECT_EQ(Bool(hostKit, open, J(c.text)), c.opened);
        const std::vector<std::string> lines = NewRecordLines();
        if (c.line != nullptr) {
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        } else if (c.opened) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("open\tfile:///")) << lines[0];
            EXPECT_TRUE(lines[0].ends_with("/-x")) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_FALSE(Bool(hostKit, open, nullptr));
    const std::u16string lone(1, u'\xD800');
    EXPECT_FALSE(Bool(hostKit, open, J(lone)));
    EXPECT_TRUE(NewRecordLines().empty());
}

TEST_F(HostKit, AuthorizationLifecycle)
{
    NewRecordLines();
    jclass stringClass = env->FindClass("java/lang/String");
    auto strings = [&](std::vector<const char*> items) {
        jobjectArray array = env->NewObjectArray(static_cast<jsize>(items.size()), stringClass, nullptr);
        for (std::size_t i = 0; i < items.size(); ++i)
            env->SetObjectArrayElement(array, static_cast<jsize>(i), items[i] ? J(std::string(items[i])) : nullptr);
        return array;
    };
    const jmethodID exec =
        Static(hostKit, "authorizationExecuteWithPrivilegesN", "(Ljava/lang/String;[Ljava/lang/String;I)I");
    auto run = [&](const char* tool, jobjectArray args, jint count) {
        return Int(hostKit, exec, tool ? J(std::string(tool)) : nullptr, args, count);
    };

    EXPECT_EQ(run("/usr/sbin/tool", nullptr, 0), -60002); // no authorization yet
    EXPECT_EQ(CallInt("authorizationFreeN", "()I"), -60002);
    EXPECT_EQ(CallInt("authorizationCreateN", "()I"), 0);
    EXPECT_EQ(NewRecordLines(),
              (std::vector<std::string>{"auth\tcreate", "auth\trights\tsystem.privilege.admin\t0x13"}));

    jobjectArray args = strings({"--install", "a b;$(id)", "unused"});
    EXPECT_EQ(run("/usr/sbin/tool", args, 2), -1278);
    EXPECT_EQ(run("/usr/sbin/tool", args, 0), -1278);
    EXPECT_EQ(run("/usr/sbin/tool", nullptr, 0), -1278);
    EXPECT_EQ(NewRecordLines(), (std::vector<std::string>{"auth\texec\t/usr/sbin/tool\t--install\ta b;$(id)",
                                                          "auth\texec\t/usr/sbin/tool", "auth\texec\t/usr/sbin/tool"}));

    // Counts outside the array, null texts: refused before anything runs.
    EXPECT_EQ(run("/usr/sbin/tool", args, 4), -60004);
    EXPECT_EQ(run("/usr/sbin/tool", args, -1), -60004);
    EXPECT_EQ(run("/usr/sbin/tool", nullptr, 1), -60004);
    EXPECT_EQ(run(nullptr, args, 1), -60004);
    EXPECT_EQ(run("/usr/sbin/tool", strings({"ok", nullptr}), 2), -60004);
    // Texts with a U+0000, which pkexec would take cut.
    jobjectArray withNul = env->NewObjectArray(1, stringClass, J(std::u16string(u"--x\0y", 5)));
    EXPECT_EQ(run("/usr/sbin/tool", withNul, 1), -60004);
    EXPECT_EQ(Int(hostKit, exec, J(std::u16string(u"/usr/sbin/tool\0x", 16)), nullptr, 0), -60004);
    EXPECT_TRUE(NewRecordLines().empty());

    // A second creation frees the first authorization; a freed one is gone.
    EXPECT_EQ(CallInt("authorizationCreateN", "()I"), 0);
    EXPECT_EQ(CallInt("authorizationFreeN", "()I"), 0);
    EXPECT_EQ(CallInt("authorizationFreeN", "()I"), -60002);
    EXPECT_EQ(run("/usr/sbin/tool", nullptr, 0), -60002);
    EXPECT_EQ(NewRecordLines(), (std::vector<std::string>{"auth\tfree", "auth\tcreate",
                                                          "auth\trights\tsystem.privilege.admin\t0x13", "auth\tfree"}));
}

TEST_F(HostKit, ScriptedStatusesInAFreshVm)
{
    const std::string answers = fs::path(RecordFile()).parent_path() / "answers";
    const std::string record = fs::path(RecordFile()).parent_path() / "scripted";
    std::ofstream(answers) << "auth 0\nauth -60006\nopen 3\nauth 0\nauth -60002\n";
    ::setenv("OD_PLATFORM_RECORD", record.c_str(), 1);
    ::setenv("OD_PLATFORM_ANSWERS", answers.c_str(), 1);
    const jnih::testkit::SJavaRun run = jnih::testkit::RunJavaProgram("hostkittest.Scripted");
    ::setenv("OD_PLATFORM_RECORD", RecordFile().c_str(), 1);
    ::unsetenv("OD_PLATFORM_ANSWERS");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("create=-60006 open=false exec=-1278 free=-60002"), std::string::npos) << run.output;
    std::ifstream file(record);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "auth\tcreate\nauth\trights\tsystem.privilege.admin\t0x13\n"
                          "open\thttps://example.invalid/doc\nauth\texec\t/usr/sbin/tool\tx\nauth\tfree\n");
}

// Two Java threads that create and free the authorization at once, in a fresh VM, which a
// double free would end: each answer is one that a single caller could have had, and the last
// free finds none left.
TEST_F(HostKit, AuthorizationFromTwoThreadsAtOnce)
{
    const std::string record = fs::path(RecordFile()).parent_path() / "threads";
    const jnih::testkit::SJavaRun run =
        jnih::testkit::RunJavaProgram("hostkittest.AuthorizationThreads", {"3000"}, {}, 300000,
                                      {"OD_PLATFORM_RECORD=" + record, "OD_PLATFORM_ANSWERS="});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("odd answers:; last free=-60002"), std::string::npos) << run.output;
}

// A privileged run in a VM whose process has handlers without SA_RESTART (a preloaded library's)
// and a storm of their signals: the tool's output is read to its end, so the tool writes each of
// its lines, 20 ms apart, and ends on its own before the run answers.
TEST_F(HostKit, APrivilegedRunUnderASignalStormReadsTheToolToItsEnd)
{
    const platform::testsupport::StubProgram pkexec("pkexec", 0, "exec \"$@\"");
    const std::string tool = pkexec.Dir() + "/tool";
    const std::string ended = pkexec.Dir() + "/ended";
    std::ofstream(tool) << "#!/bin/sh\ni=0\nwhile [ $i -lt 40 ]; do\n  echo \"line $i\" || exit 3\n  sleep 0.02\n"
                        << "  i=$((i + 1))\ndone\necho $i > '" << ended << "'\n";
    fs::permissions(tool, fs::perms::owner_all);
    const jnih::testkit::SJavaRun run =
        jnih::testkit::RunJavaProgram("hostkittest.PrivilegedRun", {tool}, {}, 120000,
                                      {"OD_PLATFORM_RECORD=", "OPL_JAVA_PRELOAD=" PLATFORM_SIGNAL_STORM,
                                       std::string(platform::testsupport::kSignalStormVariable) + "=1"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("create=0 exec=-1278 free=0"), std::string::npos) << run.output;
    std::ifstream file(ended);
    std::string lines;
    std::getline(file, lines);
    EXPECT_EQ(lines, "40") << "the tool did not write all its lines";
}

// Opens each text through openFileN in a fresh VM, with the real opener, in the session of the
// stand-in desktop (with the display named, if any), and answers the VM's run.
jnih::testkit::SJavaRun OpenInSession(const platform::testsupport::StandInDesktop& desktop,
                                      const std::vector<std::string>& texts, const std::string& display = "",
                                      const std::vector<std::string>& jvmOptions = {})
{
    std::vector<std::string> environment = desktop.Environment();
    for (std::string& entry : environment) {
        if (entry.starts_with("DISPLAY="))
            entry = "DISPLAY=" + display;
    }
    environment.push_back("OD_PLATFORM_RECORD=");
    return jnih::testkit::RunJavaProgram("hostkittest.OpenFiles", texts, jvmOptions, 120000, environment);
}

// With the real opener in a session without a known desktop: a path with a backslash opens in
// the viewer of its type as exactly itself (not as "secret", which a shell's echo would make of
// it), and one of a type without an application (a folder) opens nothing.
TEST_F(HostKit, OpensAPathAsItselfOrNotAtAll)
{
    const platform::testsupport::StandInDesktop desktop;
    const std::string file = desktop.Files() + "/secret\\cx.txt";
    const std::string folder = desktop.Files() + "/dir\\cx";
    std::ofstream(file) << "plain text\n";
    std::ofstream(desktop.Files() + "/secret") << "plain text\n";
    fs::create_directory(folder);
    fs::create_directory(desktop.Files() + "/dir");
    const jnih::testkit::SJavaRun run = OpenInSession(desktop, {file, folder});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("opened=true false"), std::string::npos) << run.output;
    EXPECT_EQ(desktop.WaitForRuns(), (std::vector<std::vector<std::string>>{{"viewer", file}}));
}

// A VM that ignores SIGCHLD leaves the kernel to reap the viewer, whose status is lost: the file
// that opened answers true, once.
TEST_F(HostKit, OpensAFileInAVmThatIgnoresChildSignals)
{
    const platform::testsupport::StandInDesktop desktop;
    const std::string file = desktop.Files() + "/notes.txt";
    std::ofstream(file) << "plain text\n";
    const jnih::testkit::SJavaRun run = OpenInSession(desktop, {file}, "", {"-Dhostkittest.ignoreChildSignal=true"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("opened=true"), std::string::npos) << run.output;
    EXPECT_EQ(desktop.WaitForRuns(), (std::vector<std::vector<std::string>>{{"viewer", file}}));
}

// A viewer that the entry names by a bare name, itself or through a wrapper (env, env with a
// variable, sh -c), is the one that "gio open" starts from the VM's folder with the VM's
// environment, through a relative or an empty PATH entry: the one that PATH names from the
// entry's Path=, else from the VM's folder, though it starts in the home folder, where programs of
// that name lie too. Each form opens a file of a type of its own.
TEST_F(HostKit, OpensAFileInTheProgramOnPathThatGioOpenStarts)
{
    platform::testsupport::StandInDesktop desktop;
    const std::string home = fs::path(desktop.Files()).parent_path();
    const std::string caller = desktop.Files() + "/caller";
    const std::string app = desktop.Files() + "/app";
    for (const auto& [folder, label] : {std::pair{caller, "caller"}, {home, "home"}, {app, "app"}}) {
        fs::create_directories(folder + "/lbin");
        for (const auto& [program, word] :
             {std::pair{folder + "/lbin/lviewer", "-lbin"}, {folder + "/lviewer", "-cwd"}}) {
            std::ofstream(program) << "#!/bin/sh\nexec '" << home << "/bin/viewer' " << label << word
                                   << " \"$(pwd -P)\" \"$@\"\n";
            fs::permissions(program, fs::perms::owner_all);
        }
    }
    const struct {
        const char* exec;
        bool inFolder; // with a Path=
        const char* type;
        const char* name;
        const char* content;
    } forms[] = {
        {"lviewer %f", false, "text/markdown", "notes.md", "# Notes\n"},
        {"env lviewer %f", false, "text/csv", "table.csv", "a,b\n1,2\n"},
        {"env ODTEST=1 lviewer %f", false, "application/xml", "note.xml", "<?xml version=\"1.0\"?>\n<note/>\n"},
        {"sh -c 'lviewer \"$1\"' sh %f", false, "text/x-log", "run.log", "a line\n"},
        {"lviewer %f", true, "application/json", "data.json", "{\"a\": 1}\n"},
    };
    std::vector<std::string> files;
    for (const auto& form : forms) {
        desktop.AddApplication(std::string("odtest-") + form.name, form.exec, {form.type},
                               form.inFolder ? "Path=" + app + "\n" : "");
        files.push_back(desktop.Files() + "/" + form.name);
        std::ofstream(files.back()) << form.content;
    }
    // The program that ran for each file, and the folder it ran in.
    const auto programs = [&desktop, &files] {
        std::map<std::string, std::string> ran;
        for (const std::vector<std::string>& run : desktop.WaitForRuns(files.size()))
            ran[run.size() == 4 ? run[3] : "a run of " + std::to_string(run.size())] = run[1] + " " + run[2];
        return ran;
    };
    for (const auto& [path, program] : {std::pair{"lbin:/usr/bin:/bin", "lbin"}, {"/usr/bin:/bin:", "cwd"}}) {
        SCOPED_TRACE(path);
        std::vector<std::string> environment = desktop.Environment();
        for (std::string& entry : environment) {
            if (entry.starts_with("PATH="))
                entry = std::string("PATH=") + path;
        }
        environment.push_back("OD_PLATFORM_RECORD=");
        desktop.Clear();
        const fs::path back = fs::current_path();
        fs::current_path(caller);
        const jnih::testkit::SJavaRun run =
            jnih::testkit::RunJavaProgram("hostkittest.OpenFiles", files, {}, 120000, environment);
        const std::map<std::string, std::string> ours = programs();
        desktop.Clear();
        for (const std::string& file : files)
            EXPECT_EQ(platform::testsupport::StandInDesktop::OpenWithGio(file, environment), 0) << file;
        const std::map<std::string, std::string> gios = programs();
        fs::current_path(back);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("opened=true true true true true"), std::string::npos) << run.output;
        std::map<std::string, std::string> wanted;
        std::map<std::string, std::string> gioWanted;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string folder = forms[i].inFolder ? "app" : "caller";
            wanted[files[i]] = folder + "-" + program + " " + (forms[i].inFolder ? app : home);
            gioWanted[files[i]] = folder + "-" + program + " " + (forms[i].inFolder ? app : caller);
        }
        EXPECT_EQ(ours, wanted);
        EXPECT_EQ(gios, gioWanted);
    }
}

// A path keeps its meaning as a path: the viewer gets one that names what the kernel finds at
// it. lnk links to real/sub, so "lnk/.." goes up to real, and "u//.." up from u; the q.txt in u
// lies where the URL rules would lead either.
TEST_F(HostKit, OpensTheFileThatTheKernelNamesByThePath)
{
    const platform::testsupport::StandInDesktop desktop;
    const std::string k = desktop.Files() + "/k";
    fs::create_directories(k + "/u/real/sub");
    fs::create_directory_symlink("real/sub", k + "/u/lnk");
    for (const char* file : {"/q.txt", "/u/q.txt", "/u/real/q.txt"})
        std::ofstream(k + file) << "plain text\n";
    const jnih::testkit::SJavaRun run = OpenInSession(desktop, {k + "/u/lnk/../q.txt", k + "/u//../q.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("opened=true true"), std::string::npos) << run.output;
    const auto inode = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)
                                                : "missing " + path;
    };
    std::multiset<std::string> got;
    for (const std::vector<std::string>& viewed : desktop.WaitForRuns(2))
        got.insert(viewed.size() == 2 ? inode(viewed[1]) : "a run of " + std::to_string(viewed.size()));
    EXPECT_EQ(got, (std::multiset<std::string>{inode(k + "/u/real/q.txt"), inode(k + "/q.txt")}));
}

// A path is the file that java.io.File names by it, both ways: in a Latin-1 locale "\u00E9" is the
// file of the byte E9, not its UTF-8 twin C3 A9, a home folder or a program of that byte is
// "\u00E9" too, and a
// name that Latin-1 cannot write (U+20AC, U+4E2D) is refused rather than opened as other bytes;
// a privileged tool and its argument are those bytes too. In a UTF-8 locale the same names are
// UTF-8 and all open.
TEST_F(HostKit, PathsAreTheFilesThatTheJvmNames)
{
    std::string skip;
    std::string failure;
    const std::vector<std::string> latin1 = jnih::testkit::Latin1LocaleEnvironment(&skip, &failure);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(failure, "");
    struct SCase {
        const char* locale;
        std::vector<std::string> environment;
        std::string named; // the bytes that Java names "\u00E9", and as the URL escapes them
        std::string escaped;
        std::string opened;
        std::vector<std::string> others; // the escaped names of U+20AC and U+4E2D that open
    };
    const SCase cases[] = {
        {"Latin-1", latin1, "\xE9", "%E9", "opened=true false false", {}},
        {"UTF-8", {"LC_ALL=C.UTF-8"}, "\xC3\xA9", "%C3%A9", "opened=true true true", {"%E2%82%AC", "%E4%B8%AD"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.locale);
        const std::string folder = fs::path(RecordFile()).parent_path() / c.locale;
        const std::string record = folder + "/record";
        fs::create_directories(folder + "/home" + c.named);
        std::ofstream(folder + "/\xE9") << "latin1";
        std::ofstream(folder + "/\xC3\xA9") << "utf8";
        // A process whose executable's name is those bytes.
        fs::create_directory(folder + "/bin");
        fs::copy_file("/bin/sleep", folder + "/bin/" + c.named);
        fs::permissions(folder + "/bin/" + c.named, fs::perms::owner_all);
        bsupport::testkit::CChildProcess sleeper;
        std::string why;
        ASSERT_TRUE(sleeper.Start({folder + "/bin/" + c.named, "600"}, &why)) << why;
        std::vector<std::string> environment = c.environment;
        environment.push_back("OD_PLATFORM_RECORD=" + record);
        environment.push_back("HOME=" + folder + "/home" + c.named);
        const jnih::testkit::SJavaRun run = jnih::testkit::RunJavaProgram(
            "hostkittest.FileNames", {folder, std::to_string(sleeper.Pid()), "20ac", "4e2d"}, {}, 120000, environment);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("home: 0068006f006d006500e9\nprocess: 00e9\n" + c.opened + "\nrun=-1278\n"),
                  std::string::npos)
            << run.output;
        std::ifstream file(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        std::vector<std::string> expected = {"open\tfile://" + folder + "/" + c.escaped};
        for (const std::string& other : c.others)
            expected.push_back("open\tfile://" + folder + "/" + other);
        expected.insert(expected.end(), {"auth\tcreate", "auth\trights\tsystem.privilege.admin\t0x13",
                                         "auth\texec\t" + folder + "/" + c.named + "\t" + c.named, "auth\tfree"});
        EXPECT_EQ(lines, expected);
    }
}

// A default application whose entry puts the file name into a shell's command text is not
// used, nor is another: the open is refused, what the names spell never runs and no other file
// is handed over.
TEST_F(HostKit, AHandlerThatWouldReadTheNameAsCodeIsNotUsed)
{
    const platform::testsupport::StandInDesktop desktop("sh -c \"{viewer} %f\"");
    const std::string files = desktop.Files();
    const std::string home = fs::path(files).parent_path();
    // The commands go to the home folder ("cd" alone), so that a file they made is found there.
    const std::vector<std::string> paths = {files + "/$(cd;touch pwned1)", files + "/`cd;touch pwned2`",
                                            files + "/a;cd;touch pwned3;b", files + "/a b"};
    for (const std::string& path : paths)
        std::ofstream(path) << "plain text\n";
    std::ofstream(files + "/a") << "plain text\n"; // decoys
    std::ofstream(files + "/b") << "plain text\n";
    const jnih::testkit::SJavaRun run = OpenInSession(desktop, paths);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("opened=false false false false"), std::string::npos) << run.output;
    EXPECT_TRUE(desktop.Runs().empty());
    for (const char* made : {"pwned1", "pwned2", "pwned3"})
        EXPECT_FALSE(fs::exists(home + "/" + made)) << made;
}

// Where GIO can launch no default application (the entry's TryExec is not there), a file opens
// nothing, and so does an https URL whose handler would read it as a shell's command text: no
// other program reads the entries instead, and what the names spell never runs. A display is
// named, as in a desktop session; no server needs to answer it.
TEST_F(HostKit, WithoutAnApplicationGioCanLaunchNothingRuns)
{
    platform::testsupport::StandInDesktop desktop("sh -c %f", "TryExec=/nonexistent/prog\n");
    desktop.AddApplication("odtest-shell-url", "sh -c %u", {"x-scheme-handler/https"});
    const std::string files = desktop.Files();
    const std::string home = fs::path(files).parent_path();
    // The commands go to the home folder ("cd" alone), so that a file they made is found there.
    std::vector<std::string> texts = {files + "/$(cd;touch P)", files + "/`cd;touch P`", files + "/a;cd;touch P;b",
                                      files + "/a;cd;touch$IFS'P';b"};
    for (const std::string& path : texts)
        std::ofstream(path) << "plain text\n";
    texts.push_back("https://x.example/a;touch$IFS" + home + "/P;b");
    const jnih::testkit::SJavaRun run = OpenInSession(desktop, texts, ":odtest");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("opened=false false false false false"), std::string::npos) << run.output;
    EXPECT_TRUE(desktop.Runs().empty());
    EXPECT_FALSE(fs::exists(home + "/P"));
}

// The exported helpers, reached as the hot-key code of the library reaches them.
TEST_F(HostKit, ExportedExceptionAndEnvironmentHelpers)
{
    void* library = ::dlopen(jnih::testkit::JniLibraryFile("client_utils_hostkit").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using ThrowFn = int (*)(JNIEnv*, std::int64_t, const char*);
    using EnvFn = int (*)(JavaVM*, JNIEnv**, bool*);
    auto throwNative = reinterpret_cast<ThrowFn>(::dlsym(library, "_Z20ThrowNativeExceptionP7JNIEnv_lPKc"));
    auto getEnv = reinterpret_cast<EnvFn>(::dlsym(library, "GetJNIEnv"));
    ASSERT_NE(throwNative, nullptr);
    ASSERT_NE(getEnv, nullptr);

    EXPECT_EQ(throwNative(nullptr, 1, "x"), -1);
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "earlier");
    EXPECT_EQ(throwNative(env, -5, "f\xC3\xA4il \xF0\x9F\x98\x80"), 0);
    jthrowable thrown = env->ExceptionOccurred();
    ASSERT_NE(thrown, nullptr);
    env->ExceptionClear();
    EXPECT_EQ(Describe(thrown), std::make_pair(std::string("f\xC3\xA4il \xF0\x9F\x98\x80"), jlong{-5}));
    // A message that is no UTF-8 is still thrown, each ill-formed part shown as U+FFFD, in
    // place of the exception pending before.
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "earlier");
    EXPECT_EQ(throwNative(env, 1, "\xC0\x80 \xFF ok"), 0);
    thrown = env->ExceptionOccurred();
    ASSERT_NE(thrown, nullptr);
    env->ExceptionClear();
    EXPECT_EQ(Describe(thrown), std::make_pair(std::string("\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD ok"), jlong{1}));
    ::dlclose(library);

    JNIEnv* here = nullptr;
    bool attached = true;
    EXPECT_EQ(getEnv(jnih::testkit::Jvm(), &here, &attached), 0);
    EXPECT_EQ(here, env);
    EXPECT_FALSE(attached);
    std::thread([&] {
        JNIEnv* threadEnv = nullptr;
        bool first = false;
        bool second = true;
        EXPECT_EQ(getEnv(jnih::testkit::Jvm(), &threadEnv, &first), 0);
        EXPECT_NE(threadEnv, nullptr);
        EXPECT_EQ(getEnv(jnih::testkit::Jvm(), &threadEnv, &second), 0);
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
        jnih::testkit::Jvm()->DetachCurrentThread();
    }).join();
}

} // namespace

} // namespace hostkittest
