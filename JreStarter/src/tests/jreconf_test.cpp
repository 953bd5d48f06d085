/*
 * Tests loading JVMConfig.cfg through CJreConf, its error texts, and the splitting of launch
 * arguments with ParseCmd. Load writes a text to a file in a temporary folder and loads it with an
 * error list. It then gathers the return code, the formatted list, the main class and, on success
 * only, the options, which the table test compares case by case. Further tests cover failed
 * wordexp expansions, optional values, failed opens, locale-dependent ANSI decoding and the
 * error-description table.
 */
#include "JreStarter/src/JreConf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JreStarter/src/SystemUtils.h"
#include "opl/encode/StrConv.h"
#include "opl/system/io/FsUtils.h"
#include "opl/testing/Fifo.h"
#include "opl/testing/TempDir.h"

namespace {

using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;
using opl::testing::CTempDir;
using opl::testing::Dump;

// The test texts are UTF-8; a failed conversion marks the current test as failed through
// EXPECT_EQ.
CStrW Wide(const std::string& text)
{
    CStrW wide;
    EXPECT_EQ(opl::CStrConv::Utf8ToUtfW(CStrA(text.c_str()), wide), O_S_OK);
    return wide;
}

std::string Narrow(const CStrW& text)
{
    CStrA narrow;
    EXPECT_EQ(opl::CStrConv::UtfWToUtf8(text, narrow), O_S_OK);
    return narrow.Get();
}

using Strings = std::vector<std::string>;

struct SLoaded {
    RetCodeFull rc;
    std::string errorText; // FormatSyntaxErrMsg of the list
    std::string mainClass;
    Strings options;
};

// Each call overwrites the same JVMConfig.cfg and uses a fresh CJreConf, so cases share only the
// folder. Options are read only after a successful load, so a failed case always expects an empty
// list.
SLoaded Load(const CTempDir& dir, const std::string& text)
{
    const std::string path = dir.Path("JVMConfig.cfg");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    CJreConf conf(Wide(dir.Path()));
    std::vector<JreCfgError> errors;
    SLoaded loaded;
    loaded.rc = conf.LoadConfig(Wide(path), &errors);
    CStrW errorText;
    CJreConf::FormatSyntaxErrMsg(errors, errorText);
    loaded.errorText = Narrow(errorText);
    loaded.mainClass = conf.GetMainClass().Get();
    if (loaded.rc.Succeeded()) {
        std::vector<CStrA> options;
        EXPECT_EQ(conf.GetOptions(options), O_S_OK);
        for (const CStrA& option : options) {
            // A null Get() is recorded as an empty string, the form the expanded-to-no-word case
            // expects.
            loaded.options.push_back(option.Get() != nullptr ? option.Get() : "");
        }
    }
    return loaded;
}

// kValid holds the three mandatory keys, and every successful case's options begin with kCp, the
// class path given as -Djava.class.path.
const std::string kValid = "classPath=lib/a.jar:lib/b.jar\nmainClass=com.example.Main\nJvmApiEncoding=UTF8\n";
const std::string kCp = "-Djava.class.path=lib/a.jar:lib/b.jar";

TEST(JreConfTest, LoadsCheckedValuesAndReportsEveryProblem)
{
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string missing = " : Missing mandatory element.\n";
    const std::string unsupported = " : Poperty is not supported by current OS.\n";
    struct Case {
        const char* name;
        std::string text;
        unsigned code;
        std::string errors;
        std::string mainClass;
        Strings options;
    };
    // Notable rows: options follow their keys in string order (expandOptionA, option, option10,
    // option2, optionXYZ), while Option1 and other are not options. Blanks around "=" go but a tab
    // after the value stays. A lone CR ends a line too. An expanded option keeps only its first
    // word. Command substitution fails the load with no options. Unsupported keys are listed
    // before missing ones.
    const Case cases[] = {
        {"minimal", kValid, 0, "", "com/example/Main", {kCp}},
        {"empty file", "", 0x1025, "classPath" + missing + "mainClass" + missing + "JvmApiEncoding" + missing, "", {}},
        {"comments only",
         "// classPath=x\n//mainClass=y\n",
         0x1025,
         "classPath" + missing + "mainClass" + missing + "JvmApiEncoding" + missing,
         "",
         {}},
        {"lower-case encoding", "classPath=c\nmainClass=M\nJvmApiEncoding=utf8\n", 0, "", "M", {"-Djava.class.path=c"}},
        {"ANSI encoding", "classPath=c\nmainClass=M\nJvmApiEncoding=ansi\n", 0, "", "M", {"-Djava.class.path=c"}},
        {"hyphenated encoding",
         "classPath=c\nmainClass=M\nJvmApiEncoding=UTF-8\n",
         0x1025,
         "Invalid JavaVM API encoding\n",
         "",
         {}},
        {"rejected keys",
         kValid + "JRElocation=/opt/jre\nNativeLibPath=lib\n",
         0x1025,
         "JRElocation" + unsupported + "NativeLibPath" + unsupported,
         "",
         {}},
        {"rejected before missing",
         "JRElocation=x\nclassPath=c\nJvmApiEncoding=UTF8\n",
         0x1025,
         "JRElocation" + unsupported + "mainClass" + missing,
         "",
         {}},
        {"option order",
         kValid + "option2=-Dtwo\noption10=-Dten\nexpandOptionA=-Da\nOption1=-Dignored\n"
                  "option=-Dplain\noptionXYZ=-Dxyz\nother=-Dother\n",
         0,
         "",
         "com/example/Main",
         {kCp, "-Da", "-Dplain", "-Dten", "-Dtwo", "-Dxyz"}},
        {"equal keys keep file order",
         kValid + "option=-Dfirst\noption=-Dsecond\n",
         0,
         "",
         "com/example/Main",
         {kCp, "-Dfirst", "-Dsecond"}},
        {"value keeps its =", kValid + "option1=-Dx=y\n", 0, "", "com/example/Main", {kCp, "-Dx=y"}},
        {"first mainClass wins", kValid + "mainClass=other.Main\n", 0, "", "com/example/Main", {kCp}},
        {"blanks around = and a tab after the value",
         "classPath = c\t\nmainClass  =  M\nJvmApiEncoding= UTF8\n",
         0,
         "",
         "M",
         {"-Djava.class.path=c\t"}},
        {"CR LF and lone CR", "classPath=c\r\nmainClass=M\rJvmApiEncoding=UTF8", 0, "", "M", {"-Djava.class.path=c"}},
        {"expanded option",
         kValid + "expandOption=-Dhome=$HOME/x\nexpandOption2=first second\n",
         0,
         "",
         "com/example/Main",
         {kCp, std::string("-Dhome=") + home + "/x", "first"}},
        {"expanded to no word",
         kValid + "expandOption=$OD_JRECONF_UNSET\noption=-Dafter\n",
         0,
         "",
         "com/example/Main",
         {kCp, "", "-Dafter"}},
        {"command substitution refused", kValid + "expandOption=-Dx=$(id)\n", 0x1001, "", "com/example/Main", {}},
        {"non-ASCII in the C locale",
         "classPath=c\nmainClass=M\u00e9\nJvmApiEncoding=ANSI\n",
         0x1025,
         "mainClass : String encoding conversion failed.\n",
         "",
         {}},
        {"non-ASCII option in the C locale",
         kValid + "option=-Dx=\u00e9\n",
         0,
         "",
         "com/example/Main",
         {kCp, "-Dx=\u00e9"}},
        {"non-ASCII ANSI option",
         "classPath=c\nmainClass=M\nJvmApiEncoding=ANSI\noption=-Dx=\u00e9\n",
         0x1025,
         "-Dx=\u00e9 : String encoding conversion failed.\n",
         "M",
         {}},
        {"not UTF-8", kValid + "option=\xff\xfe\n", 0x1004, "", "", {}},
        // Handed on, each value would end at its NUL.
        {"NUL in an option", kValid + "option1=-Dx=a" + std::string(1, '\0') + "zz\n", 0x1004, "", "", {}},
        {"NUL in the class path",
         "classPath=c" + std::string(1, '\0') + "d\nmainClass=M\nJvmApiEncoding=UTF8\n",
         0x1004,
         "",
         "",
         {}},
    };
    // The table assumes the C locale, where ANSI cannot hold a non-ASCII letter, so the locale is
    // checked rather than set.
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SLoaded loaded = Load(dir, c.text);
        // On a mismatch, Dump prints the whole failure.
        EXPECT_EQ(loaded.rc.Num().Value(), c.code) << Dump(loaded.rc);
        EXPECT_EQ(loaded.errorText, c.errors);
        // The main class is compared only for successful loads; a failed load's value is not part
        // of the expectations.
        if (c.code == 0) {
            EXPECT_EQ(loaded.mainClass, c.mainClass);
        }
        EXPECT_EQ(loaded.options, c.options);
    }
}

TEST(JreConfTest, FailedExpansionsNameWordexp)
{
    ::unsetenv("OD_LAUNCHER_UNSET");
    // Forms whose wordexp run ends by a signal fail with kAbandoned in place of a wordexp code,
    // and the message still names wordexp.
    const int kAbandoned = opl::system::utils::CFsUtilsBase::kWordexpAbandoned;
    struct Case {
        const char* value;
        int code; // 0: loads, with the option given
        const char* option;
    };
    // $((1+2)) shows that arithmetic still expands, and ${UNSET} gives an empty value rather than
    // a failure.
    const Case cases[] = {
        {"`id`", 4, nullptr},
        // Forms on which the C library's wordexp ends by a signal.
        {"-Dx=${OD_LAUNCHER_UNSET?}", kAbandoned, nullptr},
        {"-Dx=${OD_LAUNCHER_UNSET:?}", kAbandoned, nullptr},
        {"-Dx=$(())", kAbandoned, nullptr},
        {"-Dx=$[]", kAbandoned, nullptr},
        {"-Dx=$(($OD_LAUNCHER_UNSET))", kAbandoned, nullptr},
        {"-Dx=${#OD_LAUNCHER_UNSET-}", kAbandoned, nullptr},
        {"-Dx=~'/$[]'", kAbandoned, nullptr},
        {"-Dx=${OD_LAUNCHER_UNSET}", 0, "-Dx="},
        {"-Dx=$((1+2))", 0, "-Dx=3"},
        // An assignment holds only inside the expansion.
        {"-Dx=~'/${OD_LAUNCHER_UNSET:=leaked}'x'", 0, "-Dx=~'/leakedx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh folder for each case keeps a failed load from touching the next one.
        CTempDir dir;
        SLoaded loaded = Load(dir, kValid + "expandOption=" + c.value + "\n");
        if (c.code != 0) {
            // An expansion failure reaches the caller as O_E_FAILURE, with the wordexp code only
            // in the message text.
            EXPECT_EQ(loaded.rc, O_E_FAILURE);
            EXPECT_NE(Dump(loaded.rc).find("method wordexp failed, returned: " + std::to_string(c.code) + "\n"),
                      std::string::npos)
                << Dump(loaded.rc);
        } else {
            EXPECT_EQ(loaded.rc, O_S_OK) << Dump(loaded.rc);
            EXPECT_EQ(loaded.options, (Strings{kCp, c.option}));
        }
        EXPECT_EQ(std::getenv("OD_LAUNCHER_UNSET"), nullptr);
    }
}

TEST(JreConfTest, OptionalValuesAsWritten)
{
    CTempDir dir;
    // The second launchArgs is ignored because the first value is kept. Values keep their quotes
    // and inner blanks as written.
    std::ofstream(dir.Path("c.cfg")) << kValid
                                     << "JreVersion=1.8\nlaunchArgs=-a \"b c\"\ncurrentDir=../work dir\n"
                                        "launchArgs=ignored\n";
    CJreConf conf(Wide(dir.Path()));
    // A null error list is accepted.
    ASSERT_EQ(conf.LoadConfig(Wide(dir.Path("c.cfg")), nullptr), O_S_OK);
    EXPECT_EQ(Narrow(conf.GetJreVersion()), "1.8");
    EXPECT_EQ(Narrow(conf.GetLaunchArgs()), "-a \"b c\"");
    EXPECT_EQ(Narrow(conf.GetCurrentDir()), "../work dir");
}

// A file that cannot be opened fails with O_E_NOT_OPEN, "File must be opened." and the open's own
// cause, and lists nothing. Anything but a regular file is refused at once (a FIFO without a
// writer would block the open for good).
TEST(JreConfTest, AFailedOpenNamesItsCause)
{
    CTempDir dir;
    const std::string fifo = dir.Path("fifo.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket = dir.Path("socket.cfg");
    ASSERT_TRUE(opl::testing::MakeSocketFile(socket));
    const std::string plain = dir.Path("plain.cfg");
    std::ofstream(plain) << kValid;
    const std::string locked = dir.Path("locked.cfg");
    std::ofstream(locked) << kValid;
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const std::string kUnopened = "  File must be opened.\n";
    struct Case {
        std::string path;
        RetCodePi code;
        std::vector<std::string> texts; // parts of the dump
    };
    // A FIFO, a socket and a folder are refused before any open, with O_E_BAD_TYPE and without the
    // "File must be opened." line. An empty path, a path through a plain file and an unreadable
    // file reach the open and carry the system's own text.
    const Case cases[] = {
        {fifo, O_E_BAD_TYPE, {fifo + " is not a regular file"}},
        {socket, O_E_BAD_TYPE, {socket + " is not a regular file"}},
        {dir.Path(), O_E_BAD_TYPE, {dir.Path() + " is not a regular file"}},
        {dir.Path("missing.cfg"),
         O_E_NOT_OPEN,
         {kUnopened, "No such file or directory", "file: " + dir.Path("missing.cfg")}},
        {std::string(), O_E_NOT_OPEN, {kUnopened, "No such file or directory", "  file: \n"}},
        {plain + "/x.cfg", O_E_NOT_OPEN, {kUnopened, "Not a directory", "file: " + plain + "/x.cfg"}},
        {locked, O_E_NOT_OPEN, {kUnopened, "Permission denied", "file: " + locked}},
    };
    // One CJreConf serves all cases. The error list stays empty throughout, because failed opens
    // are not syntax problems.
    CJreConf conf(Wide(dir.Path()));
    std::vector<JreCfgError> errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Skipped for root, which can read the locked file.
        if (c.path == locked && ::geteuid() == 0) {
            continue; // root reads it all the same
        }
        RetCodeFull rc = conf.LoadConfig(Wide(c.path), &errors);
        EXPECT_EQ(rc, c.code) << Dump(rc);
        for (const std::string& text : c.texts) {
            EXPECT_NE(Dump(rc).find(text), std::string::npos) << text << "\n" << Dump(rc);
        }
        if (c.code == O_E_BAD_TYPE) {
            const std::string dump = Dump(rc);
            EXPECT_EQ(dump.find(kUnopened), std::string::npos) << dump;
            // The cause must appear once in the dump, not be repeated by an outer layer.
            const std::size_t first = dump.find("not a regular file");
            EXPECT_EQ(dump.find("not a regular file", first + 1), std::string::npos) << "said twice:\n" << dump;
        }
    }
    EXPECT_TRUE(errors.empty());
}

TEST(JreConfTest, AnsiFollowsTheLocale)
{
    // The locale is saved and restored so later tests keep the C locale that the table test
    // checks.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    }
    CTempDir dir;
    // With a UTF-8 locale, ANSI decoding accepts the non-ASCII class path that the C locale
    // rejects.
    SLoaded loaded = Load(dir, "classPath=c\u00e9\nmainClass=M\nJvmApiEncoding=ANSI\n");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(loaded.rc, O_S_OK) << Dump(loaded.rc);
    EXPECT_EQ(loaded.options, Strings{"-Djava.class.path=c\u00e9"});
}

TEST(JreConfTest, ErrorTexts)
{
    // Descriptions are printf-style templates, and an unknown code gives "Unknown Error". Encoding
    // names match regardless of case, and an empty name is invalid.
    EXPECT_EQ(Narrow(CErrors::GetDesc(CErrors::kJreVersionNotFound)), "Requested JRE version %ls not found.");
    EXPECT_EQ(Narrow(CErrors::GetDesc(static_cast<CErrors::ErrCode>(99))), "Unknown Error");
    EXPECT_EQ(CJreConf::ParseJvmApiEncoding(Wide("Utf8")), CJreConf::kUtf8);
    EXPECT_EQ(CJreConf::ParseJvmApiEncoding(Wide("")), CJreConf::kInvalid);
}

TEST(ParseCmdTest, SplitsLaunchArguments)
{
    struct Case {
        const char* text;
        Strings args;
    };
    // A tab does not separate words. An empty quoted pair gives one empty argument, and a closing
    // quote ends its argument, so "q"next gives two.
    const Case cases[] = {
        {"\"a b\" c", {"a b", "c"}},
        {"a \"b c\"", {"a", "b c"}},
        {"a b c d", {"a", "b", "c", "d"}},
        {"\"a b\" \"c d\"", {"a b", "c d"}},
        {"single", {"single"}},
        {"  a   b  ", {"a", "b"}},
        {"\"open ended", {"open ended"}},
        {"a\"b", {"a\"b"}},
        {"\"q\"next", {"q", "next"}},
        {"\"\"", {""}},
        {"a\tb", {"a\tb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // out starts with a stale entry to show that a parse clears it.
        std::vector<CStrW> out{Wide("stale")};
        ASSERT_EQ(CMacSystemUtils<std::vector<CStrW>>::ParseCmd(Wide(c.text), out), O_S_OK);
        Strings args;
        for (const CStrW& arg : out) {
            args.push_back(Narrow(arg));
        }
        EXPECT_EQ(args, c.args);
    }
    std::vector<CStrW> kept{Wide("kept")};
    // An empty text returns before any clearing, so the existing entry stays.
    ASSERT_EQ(CMacSystemUtils<std::vector<CStrW>>::ParseCmd(CStrW(), kept), O_S_OK);
    EXPECT_EQ(kept.size(), 1u);
}

} // namespace
