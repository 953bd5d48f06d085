/*
 * Tests how the I18n library is loaded: how its path is built, how a failed load leaves the null
 * translator in the holder, and how QWI18n::I18nInit turns a failed return code into a CI18nError.
 * It also checks that the real library translates a window from properties files. The fixture
 * resets the holder before and after each test, so a translator loaded by one test never reaches
 * the next.
 */
#include "ui/mac/DriveOptions/I18nLoader.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"
#include "platform/appkit/Window.h"
#include "tools/agent-standin/StandinText.h"
#include "ui/mac/DriveOptions/QWI18n.h"

namespace {

std::string DumpOf(const opl::RetCodeFull& rc)
{
    // The dump is converted to UTF-8 so that tests can search it with std::string::find.
    return agentstandin::Utf8(opl::CStrW(rc.Dump()));
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { I18n::CI18nInstHolder::ResetForTests(); }
    void TearDown() override { I18n::CI18nInstHolder::ResetForTests(); }

    // The holder's translator shows texts as the null one does.
    static bool HolderIsNull()
    {
        // The holder counts as null when its translator is a CI18nNull.
        return dynamic_cast<I18n::CI18nNull*>(I18n::CI18nInstHolder::GetInstance()) != nullptr;
    }
};

TEST(I18nLibraryPath, OneSlashBeforeTheName)
{
    const struct {
        const wchar_t* dir;
        const char* path;
    } cases[] = {{L"", "I18n.so"}, {L"/opt/java", "/opt/java/I18n.so"}, {L"/opt/java/", "/opt/java/I18n.so"}};
    for (const auto& c : cases) {
        opl::CStrW path(L"old");
        ASSERT_EQ(O_S_OK, I18n::CI18nHelper::GetI18nLibraryPath(opl::CStrW(c.dir), path).Num());
        EXPECT_EQ(c.path, agentstandin::Utf8(path));
    }
}

TEST_F(LoaderTest, ALibraryThatCannotServeLeavesTheNullTranslator)
{
    const struct {
        const char* dir;
        RetCodePi code;
        const char* info;
    } cases[] = {
        {"/nonexistent-od-dir", O_E_FAILURE, "Cannot load dynamic library /nonexistent-od-dir/I18n.so"},
        {FAKE_I18N_NOEXPORT_DIR, O_E_FAILURE, "Cannot find procedure GetInitializer"},
        {FAKE_I18N_NULLINIT_DIR, O_E_NULL_POINTER, "Getting initializer failed"},
    };
    for (const auto& c : cases) {
        // The holder is reset for each case, so each case starts from the null translator.
        I18n::CI18nInstHolder::ResetForTests();
        I18n::CI18nInitArgs args;
        args.instanceId = 1;
        args.libraryPath = agentstandin::Wide(c.dir);
        const opl::RetCodeFull rc = I18n::I18nInit(args);
        EXPECT_EQ(c.code, rc.Num()) << c.dir;
        EXPECT_NE(std::string::npos, DumpOf(rc).find(c.info)) << DumpOf(rc);
        // Every failure names I18nInit as where it happened.
        EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: I18nInit")) << DumpOf(rc);
        EXPECT_TRUE(HolderIsNull()) << c.dir;
    }
}

TEST_F(LoaderTest, AFailedInitIsDescribedAndTextsShowTheirDefaults)
{
    I18nInitArgs args;
    args.instanceId = 1;
    args.libraryPath = FAKE_I18N_NULLINIT_DIR;
    CI18nError error;
    EXPECT_FALSE(QWI18n::I18nInit(args, &error));
    // The return code's number becomes error.code, and its dump text becomes failureReason.
    EXPECT_EQ("I18n.opl.RetCode", error.domain);
    EXPECT_EQ(0x1023, error.code);
    EXPECT_NE(std::string::npos, error.failureReason.find("Getting initializer failed")) << error.failureReason;
    EXPECT_TRUE(HolderIsNull());
    std::string text;
    // After a failed init, texts still show their defaults with their arguments placed.
    EXPECT_TRUE(QWI18n::sharedInstance()->translateText("_txtLockedBy_Locked by %ls", &text, L"jo"));
    EXPECT_EQ("Locked by jo", text);
}

TEST_F(LoaderTest, ASettingThatIsNoTextKeepsTheLibraryUntried)
{
    I18nInitArgs args;
    args.instanceId = 1;
    args.libraryPath = FAKE_I18N_NOEXPORT_DIR;
    // This language id is not valid UTF-8, so its conversion fails before any library is tried.
    args.launguageId = std::string("en\xc0\x80");
    CI18nError error;
    EXPECT_FALSE(QWI18n::I18nInit(args, &error));
    EXPECT_EQ(0x1004, error.code);
    // The library at this path lacks GetInitializer. That procedure is not mentioned, which shows
    // that loading was never attempted.
    EXPECT_EQ(std::string::npos, error.failureReason.find("GetInitializer")) << error.failureReason;
    EXPECT_TRUE(HolderIsNull());
}

TEST_F(LoaderTest, TheRealLibraryTranslatesTheWindow)
{
    opl::testing::CTempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir.Path(name)).parent_path());
        // The file is written in binary mode so its bytes reach the library exactly as given.
        std::ofstream(dir.Path(name), std::ios::binary) << text;
    };
    for (const char* name : {"strings_de.properties", "platform/strings.properties", "platform/strings_de.properties",
                             "edition/strings.properties", "edition/strings_de.properties",
                             "edition/platform/strings.properties", "edition/platform/strings_de.properties"}) {
        // Each language and platform file exists but is empty, so every translation comes from the
        // master file.
        write(name, "");
    }
    write("strings.properties", "btnClose=Schlie\\u00dfen\ntxtLockedBy=Gesperrt von {0}\nOOtitle=&Laufwerk\n");
    I18nInitArgs args;
    args.instanceId = 1;
    args.libraryPath = REAL_I18N_DIR;
    args.masterLangFile = dir.Path("strings.properties");
    args.masterPlatformLangFile = dir.Path("platform/strings.properties");
    args.editionLangFile = dir.Path("edition/strings.properties");
    args.editionPlatformLangFile = dir.Path("edition/platform/strings.properties");
    args.launguageId = "de";
    CI18nError error;
    ASSERT_TRUE(QWI18n::I18nInit(args, &error)) << error.failureReason;
    EXPECT_FALSE(HolderIsNull());

    std::shared_ptr<appkit::CWindow> window =
        appkit::CWindow::Create(appkit::MakeRect(0, 0, 100, 60), "_OOtitle_Drive");
    auto close = std::make_shared<appkit::CButton>(appkit::MakeRect(0, 0, 80, 20));
    close->SetTitle("_btnClose_Close");
    auto other = std::make_shared<appkit::CTextField>(appkit::MakeRect(0, 20, 80, 17));
    // This id is not in the file, so its default text is shown with its percent sign kept.
    other->SetStringValue("_txtUnknown_Stays 100% default");
    window->ContentView()->AddSubview(close);
    window->ContentView()->AddSubview(other);
    EXPECT_TRUE(QWI18n::sharedInstance()->translateWindow(*window));
    // The content view is 60 - 22 = 38 high.
    EXPECT_EQ("Window \"Laufwerk\" (0,0,100,60) visible=0 main=0\n"
              "  View (0,0,100,38)\n"
              "    Button (0,0,80,20) title=\"Schlie\xc3\x9f"
              "en\"\n"
              "    TextField (0,20,80,17) value=\"Stays 100% default\"\n",
              window->Dump());
    std::string text;
    EXPECT_TRUE(QWI18n::sharedInstance()->translateText("_txtLockedBy_Locked by %ls", &text, L"jo"));
    // The argument jo fills the translation's "{0}".
    EXPECT_EQ("Gesperrt von jo", text);
}

} // namespace
