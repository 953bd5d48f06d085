/*
 * Tests the I18n translator library at three levels: the instance registry and initializer used
 * in-process, the Core Foundation variants of Translate and Print, and the built shared library
 * opened with dlopen. Each test writes its language files through LangFixture, whose Args builds
 * the init arguments for a given instance id, and checks translations against the master file's
 * text. Thread tests race readers against reloads, and two initializers against one id. Process
 * tests spawn probe programs so that closing or exiting the library happens in a fresh process
 * each round. The last test lists the library's exported symbols with nm.
 */
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "I18n/src/I18n.h"
#include "I18n/src/I18nImpl.h"
#include "I18n/src/I18nInitializer.h"
#include "I18n/src/tests/TestFiles.h"
#include "opl/encode/linux/CFStringConv.h"

namespace {

using I18n::CI18nInitArgs;
using I18n::FI18n;
using I18n::FI18nMac;
using i18n_test::CLangDir;
using i18n_test::CLangSet;
using i18n_test::HasLine;
using i18n_test::PathW;
using i18n_test::Wide;
using opl::CStrW;
using opl::RetCodeFull;

CFStringRef CF(const char* utf8)
{
    // Follows the Core Foundation create rule: the caller owns the returned string and must
    // CFRelease it, as every use below does.
    return CFStringCreateWithCString(kCFAllocatorDefault, utf8, kCFStringEncodingUTF8);
}

std::wstring TextOf(CFStringRef string)
{
    CStrW wide;
    // A failed conversion fails the calling test but still returns whatever reached wide.
    EXPECT_TRUE(opl::CCFStringConv::CFString2CStrW(string, wide).Succeeded());
    return Wide(wide);
}

// A folder with the eight files of one load, the master file holding the given text.
class LangFixture {
public:
    // WriteEmpty lays down every file of the set empty, then only the master file is rewritten
    // with the given text, so only master keys translate.
    explicit LangFixture(const std::string& master)
    {
        m_set.WriteEmpty(m_dir);
        m_dir.Write(m_set.master, master);
    }

    // Builds arguments for one load: the four file paths from this fixture's folder, language "en"
    // and failEditionNotPresent set. Callers change single fields afterwards to provoke failures.
    CI18nInitArgs Args(unsigned int id) const
    {
        CI18nInitArgs args;
        args.instanceId = id;
        args.masterLangFile = PathW(m_dir.Path(m_set.master));
        args.masterPlatformLangFile = PathW(m_dir.Path(m_set.platform));
        args.editionLangFile = PathW(m_dir.Path(m_set.edition));
        args.editionPlatformLangFile = PathW(m_dir.Path(m_set.editionPlatform));
        args.languageId = L"en";
        args.failEditionNotPresent = true;
        return args;
    }

    const CLangDir& Dir() const { return m_dir; }
    const CLangSet& Set() const { return m_set; }

private:
    CLangDir m_dir;
    CLangSet m_set;
};

// Translates in place with the translate action and returns the result as std::wstring; a failed
// call fails the test but still returns the text.
std::wstring Translated(FI18n* translator, const wchar_t* text)
{
    CStrW s(text);
    EXPECT_TRUE(translator->Translate(s, I18n::TranslateActionTranslate).Succeeded());
    return Wide(s);
}

TEST(Registry, AddInstanceRefusesNullAndTakenIds)
{
    // A local registry, separate from the process-wide one that CI18nInstancesManager::stInstance
    // returns.
    I18n::CI18nInstancesManager registry;
    // A null instance is refused with code 0x1004 and a line naming the parameter.
    RetCodeFull rc = registry.AddInstance(1, nullptr);
    EXPECT_EQ(rc.Num().Value(), 0x1004u);
    EXPECT_TRUE(HasLine(rc, L"pInstance cannot be null")) << rc.Dump();
    // Accepted instances are not deleted by the test, so the registry holds them from here on.
    ASSERT_TRUE(registry.AddInstance(1, new I18n::CI18nImpl()).Succeeded());
    auto* second = new I18n::CI18nImpl();
    // A second instance under an id already taken is refused and stays the caller's, which is why
    // the test deletes it.
    rc = registry.AddInstance(1, second);
    EXPECT_EQ(rc.Num().Value(), 0x100Bu);
    EXPECT_TRUE(HasLine(rc, L"Instance already initialized")) << rc.Dump();
    EXPECT_TRUE(HasLine(rc, L"Where: CI18nInstancesManager::AddInstance")) << rc.Dump();
    delete second;
    EXPECT_NE(registry.GetInstance(1), nullptr);
    // An id never added yields null rather than an error.
    EXPECT_EQ(registry.GetInstance(2), nullptr);
}

TEST(Initializer, CreatesEachIdOnceAndRetriesAfterAFailure)
{
    const LangFixture first("btnClose=Zu\n");
    const LangFixture other("btnClose=Other\n");
    I18n::CI18nInitializer initializer;

    FI18n* translator = nullptr;
    // Id 101 is created from the first fixture, whose master maps btnClose to "Zu".
    ASSERT_TRUE(initializer.InitializeInstance(first.Args(101), &translator).Succeeded());
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(Translated(translator, L"_btnClose_Close"), L"Zu");
    // The filter is attached.
    EXPECT_EQ(Translated(translator, L"_x_&Open"), L"Open");

    FI18n* again = nullptr;
    // Asking again for id 101 with other files returns the existing translator without reloading
    // it, as the next check on "Zu" shows.
    ASSERT_TRUE(initializer.InitializeInstance(other.Args(101), &again).Succeeded());
    EXPECT_EQ(again, translator);
    EXPECT_EQ(Translated(again, L"_btnClose_Close"), L"Zu");

    CI18nInitArgs broken = other.Args(102);
    // A master file that cannot be found makes the load fail for a new id.
    broken.masterLangFile = L"/nonexistent/strings.properties";
    // Seeded with a live pointer so the check below proves that a failure clears the output.
    FI18n* none = translator;
    RetCodeFull rc = initializer.InitializeInstance(broken, &none);
    EXPECT_EQ(rc.Num().Value(), 0x100Cu);
    EXPECT_TRUE(HasLine(rc, L"Can't load file /nonexistent/strings.properties")) << rc.Dump();
    EXPECT_TRUE(HasLine(rc, L"Where: CI18nInitializer::InitializeInstance")) << rc.Dump();
    EXPECT_EQ(none, nullptr);
    // The failed id 102 was not kept, so a later call with loadable files creates it.
    ASSERT_TRUE(initializer.InitializeInstance(other.Args(102), &none).Succeeded());
    EXPECT_EQ(Translated(none, L"_btnClose_Close"), L"Other");

    // A null output pointer is refused with the same code as a null instance in the registry test.
    EXPECT_EQ(initializer.InitializeInstance(other.Args(103), nullptr).Num().Value(), 0x1004u);

    // Without a log configuration the log directory is not taken: nothing is written there.
    CI18nInitArgs quiet = other.Args(104);
    // Gives a log directory but no log configuration, and the load then fails on purpose so there
    // would be something to log.
    quiet.logPath = PathW(other.Dir().Path(""));
    quiet.masterLangFile = L"/nonexistent/strings.properties";
    initializer.InitializeInstance(quiet, &none);
    CFStringRef out = nullptr;
    // Another failing call, through the Core Foundation face: "%q" is an unsupported format.
    EXPECT_EQ(static_cast<FI18nMac*>(translator)->Print(&out, L"%q"), -1);
    // No file named with the "opl_" prefix may appear in the folder given as the log path.
    for (const auto& entry : std::filesystem::directory_iterator(other.Dir().Path("")))
        EXPECT_EQ(entry.path().string().find("opl_"), std::string::npos) << entry.path();
}

TEST(CoreFoundationTwins, ResultsAndOwnership)
{
    const LangFixture files("btnClose=Schlie\\u00dfen\nlocked=Gesperrt von {0}\n");
    I18n::CI18nImpl impl;
    FI18nMac& mac = impl;
    const CLangDir& dir = files.Dir();
    const CLangSet& set = files.Set();

    CFStringRef paths[4] = {CF(dir.Path(set.master).c_str()), CF(dir.Path(set.platform).c_str()),
                            CF(dir.Path(set.edition).c_str()), CF(dir.Path(set.editionPlatform).c_str())};
    CFStringRef en = CF("en");
    // A null platform file path makes the Core Foundation load return -1; the full set then loads
    // with 0.
    EXPECT_EQ(mac.LoadLangFiles(paths[0], nullptr, paths[2], paths[3], en, true), -1);
    ASSERT_EQ(mac.LoadLangFiles(paths[0], paths[1], paths[2], paths[3], en, true), 0);
    // The test releases its path and language strings right after the load, so the translator must
    // not depend on them afterwards.
    for (CFStringRef path : paths)
        CFRelease(path);
    CFRelease(en);

    // Success: the caller's string is released and the translation stored.
    CFStringRef text = CF("_btnClose_Close");
    // The extra retain gives two references, so the count check below sees whether Translate
    // released one.
    CFRetain(text);
    const CFStringRef original = text;
    // On success Translate releases the string it was given and stores a new one in its place: the
    // count of 2 falls to 1, and text points elsewhere.
    ASSERT_EQ(mac.Translate(&text, I18n::TranslateActionTranslate), 0);
    EXPECT_NE(text, original);
    EXPECT_EQ(CFGetRetainCount(original), 1);
    EXPECT_EQ(TextOf(text), L"Schlie\u00DFen");
    CFRelease(original);
    CFRelease(text);

    // Both a null pointer and a pointer to null are refused with -1, and the null string stays
    // null.
    EXPECT_EQ(mac.Translate(nullptr, I18n::TranslateActionTranslate), -1);
    CFStringRef null = nullptr;
    EXPECT_EQ(mac.Translate(&null, I18n::TranslateActionTranslate), -1);
    EXPECT_EQ(null, nullptr);

    CFStringRef out = nullptr;
    // Print formats through the translation's {0} marker and creates a new string that the caller
    // owns.
    ASSERT_EQ(mac.Print(&out, L"_locked_Locked by %ls", L"jo"), 0);
    EXPECT_EQ(TextOf(out), L"Gesperrt von jo");
    const CFStringRef held = out;
    // Print requires the output to be null. With a string already there it returns -1 and leaves
    // the pointer as it was, so that string is released only once below.
    EXPECT_EQ(mac.Print(&out, L"_locked_Locked by %ls", L"jo"), -1);
    EXPECT_EQ(out, held);
    CFRelease(out);
    // A null output pointer and an unsupported format both return -1; the latter leaves out null.
    EXPECT_EQ(mac.Print(static_cast<CFStringRef*>(nullptr), L"x"), -1);
    out = nullptr;
    EXPECT_EQ(mac.Print(&out, L"%q"), -1);
    EXPECT_EQ(out, nullptr);
}

// Four threads translate while another reloads the same translator and creates others.
TEST(Threads, LookupsWhileReloadingAndInitializing)
{
    // Two fixtures with the same keys but different texts, so a reader can tell which load it saw.
    const LangFixture files("a=1\nb=2\n");
    const LangFixture reloaded("a=one\nb=two\n");
    I18n::CI18nInitializer initializer;
    FI18n* translator = nullptr;
    ASSERT_TRUE(initializer.InitializeInstance(files.Args(201), &translator).Succeeded());

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // Each reader checks every value against both loads; anything else, such as an empty or
        // partial text, counts as wrong. The values of a and b may come from different loads,
        // since a reload can fall between the two calls.
        readers.emplace_back([&] {
            for (bool first = true; !stop.load(); first = false) {
                const std::wstring a = Translated(translator, L"_a_x");
                CStrW out;
                // Print goes through the same table as Translate; "_b_%d" has no marker, so only
                // the translated text is expected.
                translator->Print(out, L"_b_%d", 5);
                if ((a != L"1" && a != L"one") || (Wide(out) != L"2" && Wide(out) != L"two"))
                    ++wrong;
                if (first)
                    ++started;
            }
        });
    }
    // Reloading starts only after each of the four readers has finished one round.
    while (started.load() < 4)
        std::this_thread::yield();
    for (int round = 0; round < 40; ++round) {
        // Even rounds load the reloaded texts and odd rounds the originals, so the table flips 40
        // times under the readers.
        const CI18nInitArgs args = (round % 2 == 0 ? reloaded : files).Args(201);
        EXPECT_TRUE(translator
                        ->LoadLangFiles(args.masterLangFile, args.masterPlatformLangFile, args.editionLangFile,
                                        args.editionPlatformLangFile, args.languageId, true)
                        .Succeeded());
        FI18n* other = nullptr;
        // Each round also creates a fresh id from 300 up, so registry insertions run alongside the
        // lookups.
        EXPECT_TRUE(initializer.InitializeInstance(files.Args(300 + static_cast<unsigned>(round)), &other).Succeeded());
    }
    // Readers check stop at the top of each loop, so each finishes the round in flight before
    // joining.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Two initializers that create one id at once register one translator; a loser is told so
// and still gets the registered one.
TEST(Threads, TwoInitializersCreateOneTranslator)
{
    const LangFixture files("a=1\n");
    // Twenty ids, each raced once by two separate initializer objects.
    for (unsigned int id = 400; id < 420; ++id) {
        I18n::CI18nInitializer first, second;
        FI18n* outs[2] = {nullptr, nullptr};
        unsigned codes[2] = {0, 0};
        std::thread other([&] {
            codes[1] = second.InitializeInstance(files.Args(id), &outs[1]).Num().Value();
        });
        // This call runs while the other thread's call on the same id may be in progress.
        codes[0] = first.InitializeInstance(files.Args(id), &outs[0]).Num().Value();
        other.join();
        EXPECT_NE(outs[0], nullptr);
        EXPECT_EQ(outs[0], outs[1]);
        // Both results must be the translator registered in the process-wide registry.
        EXPECT_EQ(outs[0], I18n::CI18nInstancesManager::stInstance()->GetInstance(id));
        for (unsigned code : codes)
            EXPECT_TRUE(code == 0 || code == 0x100B) << std::hex << code;
        // At least one of the two calls must return 0.
        EXPECT_FALSE(codes[0] != 0 && codes[1] != 0);
    }
}

// The library as the options app meets it: opened by path, reached through its one export.
class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_LOCAL keeps the library's symbols out of the global namespace, so only dlsym
        // reaches them. A failed open stops the test with dlerror's text.
        m_handle = ::dlopen(I18N_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << ::dlerror();
    }
    void TearDown() override {} // never unloaded, as by its caller

    void* m_handle = nullptr;
};

TEST_F(Library, TranslatesThroughBothFaces)
{
    // The exported getter is looked up by the name the header provides and cast to its function
    // type.
    auto getInitializer = reinterpret_cast<PFN_GetInitializer>(::dlsym(m_handle, kI18nGetInitializerName));
    ASSERT_NE(getInitializer, nullptr);
    I18n::FI18nInitializer* initializer = nullptr;
    getInitializer(&initializer);
    ASSERT_NE(initializer, nullptr);

    const LangFixture files("btnClose=Schlie\\u00dfen\nlocked=Gesperrt von {0}\n");
    // The library logs where the caller says.
    const std::string logDir = files.Dir().Path("logs");
    std::filesystem::create_directories(logDir);
    CI18nInitArgs args = files.Args(1);
    // Both a log configuration and a log directory are given, unlike the quiet case in the
    // initializer test, so the library writes its log under logs.
    args.logConfig = PathW(files.Dir().Path("OplLog.ini"));
    args.logPath = PathW(logDir);
    FI18n* translator = nullptr;
    RetCodeFull rc = initializer->InitializeInstance(args, &translator);
    // The initializer is released right after use, yet the translator it returned keeps working
    // below.
    initializer->ReleaseInitializer();
    ASSERT_TRUE(rc.Succeeded()) << rc.Dump();
    ASSERT_NE(translator, nullptr);

    EXPECT_EQ(Translated(translator, L"_btnClose_Close"), L"Schlie\u00DFen");
    CStrW out;
    ASSERT_TRUE(translator->Print(out, L"_locked_Locked by %ls", L"jo").Succeeded());
    EXPECT_EQ(Wide(out), L"Gesperrt von jo");

    FI18nMac* mac = static_cast<FI18nMac*>(translator);
    CFStringRef text = CF("_btnClose_Close");
    ASSERT_EQ(mac->Translate(&text, I18n::TranslateActionTranslate), 0);
    EXPECT_EQ(TextOf(text), L"Schlie\u00DFen");
    CFRelease(text);
    CFStringRef printed = nullptr;
    // A key missing from the files falls back to the default text, formatted with the arguments.
    ASSERT_EQ(mac->Print(&printed, L"_missing_%d of %d", 3, 7), 0);
    EXPECT_EQ(TextOf(printed), L"3 of 7");
    // This call and the null Translate below fail on purpose, with a non-null output and a null
    // input. Their log lines are checked at the end.
    EXPECT_EQ(mac->Print(&printed, L"x"), -1);
    // The failed Print left printed untouched, so this releases the string from the successful
    // Print.
    CFRelease(printed);
    EXPECT_EQ(mac->Translate(nullptr, I18n::TranslateActionTranslate), -1);

    // The library's log is read back whole into one string.
    std::ifstream log(logDir + "/opl_I18n.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("output CFStringRef** argument must be NULL"), std::string::npos) << logged;
    EXPECT_NE(logged.find("input pStr argument is NULL"), std::string::npos) << logged;
    std::ifstream config(files.Dir().Path("OplLog.ini"));
    const std::string settings((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    // The log configuration file must mention I18n once the calls are done.
    EXPECT_NE(settings.find("I18n"), std::string::npos) << settings;
}

TEST_F(Library, MainSaysHello)
{
    // The library exports main, which is called in this process like an ordinary function.
    auto libraryMain = reinterpret_cast<int (*)()>(::dlsym(m_handle, "main"));
    ASSERT_NE(libraryMain, nullptr);
    ::testing::internal::CaptureStdout();
    const int status = libraryMain();
    // stdout is flushed so that buffered output reaches the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello world!\n");
    EXPECT_EQ(status, 0);
}

// A host that takes the initializer and closes the library while another of its threads forks,
// in a process of its own each round: nothing of the library runs in the forking thread once it
// could be unmapped, and the process exits with 0.
TEST(LibraryClose, WhileAnotherThreadForksIsSafe)
{
    constexpr int kRounds = 100;
    // One probe process per round; the loop stops at the first round with a failure.
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        // Copied into arrays because posix_spawn's argv takes non-const char pointers.
        char path[] = I18N_UNLOAD_PROBE_PATH;
        char library[] = I18N_LIBRARY_PATH;
        char* argv[] = {path, library, nullptr};
        pid_t probe = -1;
        // The probe gets the library path as its only argument and inherits this process's
        // environment.
        ASSERT_EQ(::posix_spawn(&probe, path, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(probe, &status, 0), probe);
        // A crash or a non-zero exit in any round fails the test, naming the round and the raw
        // status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
}

// A host that ends in each of the usual ways while four of its threads translate through both
// faces, in a process of its own each round: the translators it was told to keep, and what their
// calls use, outlive the calls, and the process exits with 0.
TEST(LibraryExit, WhileThreadsTranslateIsSafe)
{
    constexpr int kRounds = 50;
    const LangFixture files("btnClose=Zu\nlocked=Gesperrt von {0}\n");
    // The language folder is handed to each probe, with the last character of Path("") dropped
    // first.
    std::string dir = files.Dir().Path("");
    dir.pop_back();
    // Each way of ending runs up to 50 rounds; a failure ends the rounds for that way but not for
    // the other ways.
    for (const char* way : {"exit", "return", "exit-on-thread", "sigterm"}) {
        bool failed = false;
        for (int round = 0; round < kRounds && !failed; ++round) {
            char path[] = I18N_EXIT_PROBE_PATH;
            char library[] = I18N_LIBRARY_PATH;
            std::string how = way;
            // The probe gets the library path, the way to end and the language folder; how is a
            // copy so that data() gives a writable char pointer.
            char* argv[] = {path, library, how.data(), dir.data(), nullptr};
            pid_t probe = -1;
            ASSERT_EQ(::posix_spawn(&probe, path, nullptr, nullptr, argv, environ), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(probe, &status, 0), probe);
            failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            EXPECT_FALSE(failed) << way << ", round " << round << ": status " << status;
        }
    }
}

TEST(LibraryExports, OnlyGetInitializerAndMain)
{
    // Lists the defined dynamic symbols; stderr is discarded, so a missing nm shows only as empty
    // output.
    FILE* pipe = ::popen("nm -D --defined-only '" I18N_LIBRARY_PATH "' 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string entry(line);
        // Drops the line ending; the symbol name is the field after the last space, e.g. a line
        // ending in "T main" gives "main".
        entry.erase(entry.find_last_not_of("\r\n") + 1);
        names.insert(entry.substr(entry.rfind(' ') + 1));
    }
    // The test is skipped only when nm failed and printed nothing; a failing nm that did print
    // output is still checked.
    if (::pclose(pipe) != 0 && names.empty())
        GTEST_SKIP() << "nm is not available";
    // Exactly these two names and nothing else may be exported.
    EXPECT_EQ(names, (std::set<std::string>{"GetInitializer", "main"}));
}

} // namespace
