// libMenuBadge through a real JVM: Java popup trees give the expected status item and menu
// (read from the status layer's recorded lines), clicks reach Java, and under Xvfb the icon is
// embedded in a real system tray.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "browser-support/testkit/ChildProcess.h"
#include "jnihelpers/testkit/JvmConfig.h"
#include "jnihelpers/testkit/JvmFixture.h"
#include "opl/errinfo/RetCode.h"
#include "opl/testing/StaysLoaded.h"
#include "platform/jnf/JavaNativeFoundation.h"

namespace {

using jnih::testkit::CJvmTest;
namespace fs = std::filesystem;

const std::string kImage = fs::absolute("data/badge.png").string();
// GTK's start ignores SIGPIPE for the whole process, and the status layer puts the JVM's handler
// back right after it; the JVM's periodic check of its handlers may fall into that moment in a
// java process that opens a display. SigpipeHandlerStays checks the handler that stays.
const std::vector<std::string> kGtkStartWarnings = {"Warning: SIGPIPE handler modified!"};

// The library's status layer records into this file from the start of the process, before any
// thread is running; the tray test gives its java process a display of its own.
const std::string& RecordFile()
{
    static const std::string path = [] {
        std::string file =
            std::string(jnih::testkit::config::kWorkDir) + "/menubadge_status_" + std::to_string(::getpid()) + ".txt";
        fs::remove(file);
        ::setenv("OD_PLATFORM_RECORD", file.c_str(), 1);
        ::unsetenv("DISPLAY"); // in this process the status items live in the model only
        return file;
    }();
    return path;
}
const bool kRecording = !RecordFile().empty();

// The status lines of the last change.
std::string LastStatus()
{
    std::ifstream in(RecordFile());
    std::string line;
    std::string block;
    while (std::getline(in, line)) {
        if (line == "status\tchange") {
            block.clear();
        } else if (line.rfind("status\t", 0) == 0) {
            block += line.substr(7) + "\n";
        }
    }
    return block;
}

class MenuBadge : public CJvmTest {
protected:
    void SetUp() override
    {
        CJvmTest::SetUp();
        static const std::string loaded = jnih::testkit::LoadJniLibrary("MenuBadge");
        ASSERT_EQ(loaded, "");
        m_natives = env->FindClass("com/olvane/client/drive/menubadge/mac/MenuBadgeMac");
        m_trees = env->FindClass("menubadgetest/Trees");
        ASSERT_NE(m_natives, nullptr);
        ASSERT_NE(m_trees, nullptr);
        Hide();
        (void)TakeThrown();
    }

    void Call(const char* name, const char* sig, ...)
    {
        va_list args;
        va_start(args, sig);
        env->CallStaticVoidMethodV(m_natives, env->GetStaticMethodID(m_natives, name, sig), args);
        va_end(args);
        (void)env->ExceptionCheck();
    }
    void SetIcon(const std::string& path, const char* tip)
    {
        Call("setIconN", "(Ljava/lang/String;ILjava/lang/String;)V", env->NewStringUTF(path.c_str()), 0,
             env->NewStringUTF(tip));
    }
    void Hide() { Call("hideIconN", "()V"); }
    void SetMenu(jobject root) { Call("setPopupMenuN", "(Ljava/lang/Object;)V", root); }
    jobject Sample(jstring image = nullptr)
    {
        jmethodID sample = env->GetStaticMethodID(m_trees, "sample", "(Ljava/lang/String;)Lmenubadgetest/PopupItem;");
        jobject root =
            env->CallStaticObjectMethod(m_trees, sample, image != nullptr ? image : env->NewStringUTF(kImage.c_str()));
        (void)env->ExceptionCheck();
        return root;
    }
    // Trees.<builder>(n).
    jobject Tree(const char* builder, int n)
    {
        jobject root = env->CallStaticObjectMethod(
            m_trees, env->GetStaticMethodID(m_trees, builder, "(I)Lmenubadgetest/PopupItem;"), n);
        (void)env->ExceptionCheck();
        return root;
    }
    // "code: message" of a pending MenuBadgeMacNativeException, the text of another exception,
    // or empty.
    std::string TakeThrown()
    {
        jthrowable pending = env->ExceptionOccurred();
        if (pending == nullptr)
            return {};
        env->ExceptionClear();
        jclass cls = env->FindClass("com/olvane/client/drive/menubadge/mac/MenuBadgeMacNativeException");
        std::string code;
        if (env->IsInstanceOf(pending, cls))
            code = std::to_string(env->GetLongField(pending, env->GetFieldID(cls, "code", "J"))) + ": ";
        env->Throw(pending);
        return code + jnih::testkit::TakeException(env);
    }
    std::string Events()
    {
        jclass badge = env->FindClass("com/olvane/client/drive/menubadge/MenuBadge");
        auto text = static_cast<jstring>(
            env->CallStaticObjectMethod(badge, env->GetStaticMethodID(badge, "takeEvents", "()Ljava/lang/String;")));
        (void)env->ExceptionCheck();
        const std::u16string units = jnih::testkit::JStringUnits(env, text);
        return std::string(units.begin(), units.end()); // ASCII events
    }

    jclass m_natives = nullptr;
    jclass m_trees = nullptr;
};

std::string Expected(const std::string& tip, const std::string& image)
{
    const std::string p = "\"" + kImage + "\"";
    return "StatusItem length=square tooltip=\"" + tip + "\" image=" + image +
           " highlight=on\n"
           "  Menu \"\"\n"
           "    MenuItem \"Open drive\" tag=11 action=menuItemClicked: image=" +
           p + " offImage=" + p +
           "\n"
           "    MenuItem separator\n"
           "    MenuItem \"Recent \xC3\xA9 \xF0\x9F\x98\x80\" tag=20 action=menuItemClicked:\n"
           "      Menu \"\"\n"
           "        MenuItem \"first\" state=1 tag=21 action=menuItemClicked:\n"
           "        MenuItem \"second\" tag=22 action=menuItemClicked:\n"
           "        MenuItem \"third\" disabled tag=23 action=menuItemClicked:\n"
           "    MenuItem separator\n"
           "      Menu \"\"\n"
           "        MenuItem \"under\" tag=51 action=menuItemClicked:\n"
           "    MenuItem \"\" disabled tag=60 action=menuItemClicked:\n";
}

TEST_F(MenuBadge, PopupTreeGivesTheMenu)
{
    SetMenu(Sample()); // before any icon: built and dropped
    EXPECT_EQ(TakeThrown(), "");
    SetIcon(kImage, "Drive");
    SetMenu(Sample());
    EXPECT_EQ(TakeThrown(), "");
    EXPECT_EQ(LastStatus(), Expected("Drive", "\"" + kImage + "\""));

    Call("removePopupN", "()V");
    EXPECT_EQ(TakeThrown(), "");
    EXPECT_EQ(LastStatus(), "StatusItem length=square tooltip=\"Drive\" image=\"" + kImage +
                                "\" highlight=on\n"
                                "  no menu\n");
}

// Every Java object read is released on the way: -Xcheck:jni would report a native frame that
// holds more local references than it planned for.
TEST_F(MenuBadge, LongMenuHoldsNoReferences)
{
    SetIcon(kImage, "Drive");
    jmethodID wide = env->GetStaticMethodID(m_trees, "wide", "(I)Lmenubadgetest/PopupItem;");
    jobject root = env->CallStaticObjectMethod(m_trees, wide, 300);
    ASSERT_FALSE(env->ExceptionCheck());
    SetMenu(root);
    EXPECT_EQ(TakeThrown(), "");
    const std::string status = LastStatus();
    EXPECT_NE(status.find("MenuItem \"sub 29\" tag=129929"), std::string::npos);
}

TEST_F(MenuBadge, BadTreesKeepTheOldMenu)
{
    SetIcon(kImage, "Drive");
    SetMenu(Sample());
    const std::string before = LastStatus();

    SetMenu(nullptr);
    const std::string nullRoot = TakeThrown();
    EXPECT_NE(nullRoot.find("PI: 0x1004"), std::string::npos) << nullRoot;
    EXPECT_NE(nullRoot.find("Where: ::JavaPopupItemToItemDescriptor"), std::string::npos) << nullRoot;

    jclass brokenClass = env->FindClass("menubadgetest/BrokenItem");
    jobject broken = env->NewObject(brokenClass, env->GetMethodID(brokenClass, "<init>", "()V"));
    SetMenu(broken);
    const std::string missing = TakeThrown();
    EXPECT_NE(missing.find("Can't find field type,I"), std::string::npos) << missing;
    EXPECT_EQ(LastStatus(), before);
}

// A path with a NUL would name the file before the NUL (here the icon itself), and a text with
// one would be shown cut there: refused, and the icon and the menu stay as they were.
TEST_F(MenuBadge, ImagePathsAndTextsWithANulAreRefused)
{
    SetIcon(kImage, "Drive");
    SetMenu(Sample());
    const std::string before = LastStatus();
    const std::u16string path = std::u16string(kImage.begin(), kImage.end()) + u'\0' + u"y"; // an ASCII path
    jstring withNul = jnih::testkit::NewJString(env, path);

    Call("setIconN", "(Ljava/lang/String;ILjava/lang/String;)V", withNul, 0, env->NewStringUTF("Changed"));
    const std::string icon = TakeThrown();
    EXPECT_NE(icon.find("PI: 0x1004"), std::string::npos) << icon;
    SetMenu(Sample(withNul));
    const std::string menu = TakeThrown();
    EXPECT_NE(menu.find("PI: 0x1004"), std::string::npos) << menu;
    EXPECT_NE(menu.find("Where: ::JavaResourceToResourceDescriptor"), std::string::npos) << menu;

    jstring textWithNul = jnih::testkit::NewJString(env, std::u16string(u"Open\0 Drive", 10));
    Call("setIconN", "(Ljava/lang/String;ILjava/lang/String;)V", env->NewStringUTF(kImage.c_str()), 0, textWithNul);
    const std::string tip = TakeThrown();
    EXPECT_NE(tip.find("the tooltip holds a NUL"), std::string::npos) << tip;
    jobject root = Sample();
    env->SetObjectField(root, env->GetFieldID(env->GetObjectClass(root), "text", "Ljava/lang/String;"), textWithNul);
    SetMenu(root);
    const std::string title = TakeThrown();
    EXPECT_NE(title.find("the item text holds a NUL"), std::string::npos) << title;
    EXPECT_EQ(LastStatus(), before);
}

// A tree is limited by its items, not its Java objects (one object may stand at many places),
// and by its depth. Each level holds its local references in a frame of its own, which
// -Xcheck:jni watches (a new JVM warning fails the test).
TEST_F(MenuBadge, TreeLimits)
{
    SetIcon(kImage, "Drive");
    SetMenu(Tree("chain", 40));
    EXPECT_EQ(TakeThrown(), "");
    const std::string deep = LastStatus();
    EXPECT_NE(deep.find("MenuItem \"level 40\" tag=40"), std::string::npos) << deep;

    const struct {
        const char* builder;
        int n;
        const char* refusal;
    } kRefused[] = {
        {"chain", 65, "popup tree deeper than 64 levels"},
        {"doubled", 22, "popup tree of more than 20000 items"}, // 23 objects, 8388606 items
    };
    for (const auto& tree : kRefused) {
        SCOPED_TRACE(std::string(tree.builder) + " " + std::to_string(tree.n));
        SetMenu(Tree(tree.builder, tree.n));
        const std::string thrown = TakeThrown();
        EXPECT_NE(thrown.find("PI: 0x1004"), std::string::npos) << thrown;
        EXPECT_NE(thrown.find(tree.refusal), std::string::npos) << thrown;
        EXPECT_EQ(LastStatus(), deep);
    }
}

TEST_F(MenuBadge, UnreadableIconKeepsTheTooltip)
{
    SetIcon(kImage + ".missing", "Still here");
    const std::string thrown = TakeThrown();
    EXPECT_EQ(thrown.rfind("14: ", 0), 0u) << thrown;
    EXPECT_NE(thrown.find("MenuBadgeManager::setupIconByResource failed."), std::string::npos) << thrown;
    EXPECT_EQ(LastStatus(), "StatusItem length=square tooltip=\"Still here\" image=none highlight=on\n  no menu\n");

    Hide();
    Hide();
    EXPECT_EQ(TakeThrown(), "");
    EXPECT_EQ(LastStatus(), "StatusBar empty\n");
}

// A click arrives on a native thread, which the library attaches for the call and detaches.
TEST_F(MenuBadge, ClickFromANativeThreadReachesJava)
{
    using TNotify = opl::RetCodeFull (*)(int);
    void* library = ::dlopen(jnih::testkit::JniLibraryFile("MenuBadge").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto notify = reinterpret_cast<TNotify>(::dlsym(library, "MenuBadgeNotifyContextMenu"));
    ASSERT_NE(notify, nullptr);
    (void)Events();

    bool ok = false;
    bool failedListenerOk = false;
    jint afterwards = JNI_OK;
    std::thread click([&] {
        ok = notify(22).Succeeded();
        failedListenerOk = notify(666).Succeeded(); // its exception is described and cleared
        JNIEnv* none = nullptr;
        afterwards = jnih::testkit::Jvm()->GetEnv(reinterpret_cast<void**>(&none), JNI_VERSION_1_4);
    });
    click.join();
    ::dlclose(library);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(failedListenerOk);
    EXPECT_EQ(afterwards, JNI_EDETACHED);
    const std::string events = Events();
    EXPECT_EQ(events.rfind("popup 22 ", 0), 0u) << events;
    EXPECT_NE(events.find("\npopup 666 "), std::string::npos) << events;
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << events;
}

TEST_F(MenuBadge, CallsFromSeveralJavaThreads)
{
    EXPECT_EQ(jnih::testkit::RunMain("menubadgetest.Trees", {"threads", kImage}), "");
    Hide();
    EXPECT_EQ(LastStatus(), "StatusBar empty\n");
}

void JNICALL FailingNative(JNIEnv* env, jclass, jstring text)
{
    jnf::NativeMethod(env, [&] {
        const char* utf = env->GetStringUTFChars(text, nullptr);
        const std::string message = utf;
        env->ReleaseStringUTFChars(text, utf);
        env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "replaced");
        throw std::runtime_error(message);
    });
}

TEST_F(MenuBadge, CppExceptionLeavingANativeBecomesRuntimeException)
{
    jclass jnfClass = env->FindClass("menubadgetest/Jnf");
    ASSERT_NE(jnfClass, nullptr);
    JNINativeMethod method{const_cast<char*>("fail"), const_cast<char*>("(Ljava/lang/String;)V"),
                           reinterpret_cast<void*>(&FailingNative)};
    ASSERT_EQ(env->RegisterNatives(jnfClass, &method, 1), JNI_OK);
    env->CallStaticVoidMethod(jnfClass, env->GetStaticMethodID(jnfClass, "fail", "(Ljava/lang/String;)V"),
                              env->NewStringUTF("broken body"));
    EXPECT_EQ(jnih::testkit::TakeException(env), "java.lang.RuntimeException: broken body");
}

bsupport::testkit::SChildOptions Options(bool ownGroup, bool quiet, std::vector<std::string> environment)
{
    bsupport::testkit::SChildOptions options;
    options.ownProcessGroup = ownGroup;
    options.quiet = quiet;
    options.environment = std::move(environment);
    return options;
}

// An X server of its own on a free display; the display's name, or empty with a failure added.
std::string StartXvfb(bsupport::testkit::CChildProcess& xvfb)
{
    std::string why;
    if (!xvfb.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x200x24", "-nolisten", "tcp"}, &why,
                    Options(true, false, {}))) {
        ADD_FAILURE() << why;
        return {};
    }
    std::string number;
    if (!xvfb.ReadLine(&number, 30000)) {
        ADD_FAILURE() << "Xvfb gave no display number";
        return {};
    }
    return ":" + number;
}

// A java process that chooses "second" (tag 22) in the popup menu as a user does, through the
// toolkit, on a display of its own (menubadgetest.Clicks tells the modes). A process that does
// not end is killed after a minute.
// On purpose, even when its class loader is collected: the base library's fork handlers, the
// status layer's UI thread and GTK's callbacks stay for the process.
TEST(MenuBadgeFile, StaysLoadedOnceLoaded)
{
    EXPECT_TRUE(opl::testing::AsksToStayLoaded(jnih::testkit::JniLibraryFile("MenuBadge")));
}

class MenuBadgeClick : public MenuBadge {
protected:
    void SetUp() override
    {
        MenuBadge::SetUp();
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is missing";
        m_display = StartXvfb(m_xvfb);
        ASSERT_NE(m_display, "");
    }

    jnih::testkit::SJavaRun Run(const std::string& mode)
    {
        return jnih::testkit::RunJavaProgram("menubadgetest.Clicks", {mode, kImage}, {}, 60000,
                                             {"DISPLAY=" + m_display, "OD_PLATFORM_RECORD="}, kGtkStartWarnings);
    }

    bsupport::testkit::CChildProcess m_xvfb;
    std::string m_display;
};

// OnPopupMenu runs on the library's UI thread, and the other thread's setIconN waits for that
// thread: the click's own setIconN must go through all the same.
TEST_F(MenuBadgeClick, SetIconFromAClickWhileAnotherCallWaits)
{
    const jnih::testkit::SJavaRun run = Run("set-in-click");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("popup 22 "), std::string::npos) << run.output;
}

// The library's UI thread runs its Java callbacks as a daemon thread: one that is still running
// when main returns keeps no JVM alive.
TEST_F(MenuBadgeClick, JvmEndsWhileAClickIsStillInJava)
{
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const jnih::testkit::SJavaRun run = Run("stay-in-click");
        ASSERT_EQ(run.exitCode, 0) << "no end within a minute: " << run.output;
        ASSERT_NE(run.output.find("main returns"), std::string::npos) << run.output;
    }
}

// GTK's start ignores SIGPIPE for the whole process; the JVM's handler must stay in place.
TEST_F(MenuBadgeClick, SigpipeHandlerStays)
{
    const jnih::testkit::SJavaRun run = Run("click");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("popup 22 "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("SIGPIPE kept"), std::string::npos) << run.output;
}

// Another thread than the library's own may dispatch GLib's default main context: a host's
// toolkit, or the first of two copies of the library (menubadgetest.Hosts tells the cases). The
// library's work then runs on that thread, and every call returns, also while a click of the
// library's own stays in Java longer than the bound; a thread that holds the context and never
// dispatches it makes the call fail.
TEST_F(MenuBadgeClick, CallsReturnWhereverTheDefaultContextIsDispatched)
{
    const fs::path copyDir =
        fs::path(jnih::testkit::config::kWorkDir) / ("menubadge_copy_" + std::to_string(::getpid()));
    fs::create_directories(copyDir);
    const fs::path copy = copyDir / "libMenuBadge.so";
    fs::copy_file(jnih::testkit::JniLibraryFile("MenuBadge"), copy, fs::copy_options::overwrite_existing);
    const struct {
        const char* mode;
        std::vector<std::string> told;
    } kCases[] = {
        {"host-loop", {"setIconN returned", "setPopupMenuN returned", "other setIconN returned", "popup 22 "}},
        {"loop-ends",
         {"setIconN returned", "setPopupMenuN returned", "setIconN after the loop returned",
          "setPopupMenuN after the loop returned", "other setIconN returned", "popup 22 "}},
        {"held",
         {"setIconN threw java.lang.RuntimeException: the thread that holds GLib's default main context ran no "
          "status work for 10 s"}},
        {"second-copy",
         {"setIconN returned", "setPopupMenuN returned", "second copy setIconN returned",
          "second copy setPopupMenuN returned", "first copy setIconN returned"}},
        {"slow-click", {"setIconN returned", "setPopupMenuN returned", "other setIconN returned", "popup 22 "}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        const jnih::testkit::SJavaRun run =
            jnih::testkit::RunJavaProgram("menubadgetest.Hosts", {c.mode, kImage, copy.string()}, {}, 120000,
                                          {"DISPLAY=" + m_display, "OD_PLATFORM_RECORD="}, kGtkStartWarnings);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (const std::string& told : c.told) // each at the start of a line
            EXPECT_NE(("\n" + run.output).find("\n" + told), std::string::npos) << told << "\n" << run.output;
    }
    fs::remove_all(copyDir);
}

// The real icon in a real tray: Xvfb, trayer as the system tray, and a java process that keeps
// the icon up until the tree of windows and a screenshot are taken.
TEST_F(MenuBadge, IconEmbedsInTheSystemTray)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xwininfo", "/usr/bin/import"}) {
        if (::access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is missing";
    }
    bsupport::testkit::CChildProcess xvfb;
    const std::string display = StartXvfb(xvfb);
    ASSERT_NE(display, "");
    std::string why;
    bsupport::testkit::CChildProcess tray;
    ASSERT_TRUE(tray.Start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                            "--height", "32", "--SetDockType", "false"},
                           &why, Options(true, true, {"DISPLAY=" + display})))
        << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the tray claims its selection

    const std::string dir = jnih::testkit::config::kWorkDir;
    const std::string ready = dir + "/menubadge_ready_" + std::to_string(::getpid());
    const std::string done = dir + "/menubadge_done_" + std::to_string(::getpid());
    fs::remove(ready);
    fs::remove(done);
    jnih::testkit::SJavaRun run;
    std::thread java([&] {
        run = jnih::testkit::RunJavaProgram("menubadgetest.Trees", {"show", kImage, ready, done}, {}, 120000,
                                            {"DISPLAY=" + display, "OD_PLATFORM_RECORD="}, kGtkStartWarnings);
    });
    for (int i = 0; i < 1200 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The icon is embedded once the java process's window is a child of a tray window (top-level
    // windows are indented by 5 in the tree, their children by more).
    const std::regex kEmbedded("\n {8,}0x[0-9a-f]+ \"java\": \\(\"java\" \"Java\"\\)");
    std::string tree;
    for (int i = 0; i < 100; ++i) {
        bsupport::testkit::CChildProcess info;
        ASSERT_TRUE(info.Start({"/usr/bin/xwininfo", "-display", display, "-root", "-tree"}, &why));
        tree.clear();
        info.ReadToEnd(&tree, 10000);
        if (std::regex_search(tree, kEmbedded))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bsupport::testkit::CChildProcess shot;
    const std::string png = dir + "/menubadge_tray.png";
    ASSERT_TRUE(shot.Start({"/usr/bin/import", "-display", display, "-window", "root", png}, &why));
    int status = -1;
    shot.Wait(30000, &status);
    std::ofstream(done) << "done";
    java.join();
    EXPECT_TRUE(fs::exists(ready)) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("shown"), std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_search(tree, kEmbedded)) << tree;
    EXPECT_TRUE(fs::exists(png));
    fs::remove(ready);
    fs::remove(done);
}

} // namespace
