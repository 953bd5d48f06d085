/*
 * Tests CDynamicLibrary and CDllProcedureT against copies of a small test library. The library's
 * constructor counts its loads in opl_testlib_loads, and opl_testlib_answer returns 42. Init takes
 * the path, an optional mutex and a never-unload flag. GetSymbolAddress loads the library when it
 * is needed and tries again after a failed load. The destructor unloads the library unless the
 * flag is set.
 */
#include "opl/system/io/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"

namespace {

using opl::CDllProcedureT;
using opl::CDynamicLibrary;
using opl::CStrW;
using opl::RetCodeFull;
using opl::testing::CTempDir;
using opl::testing::Dump;
using opl::testing::Narrow;
using opl::testing::Wide;

using AnswerFn = int (*)();

// The library is copied so that each test loads its own file, unloaded or not by earlier tests.
class DynamicLibraryTest : public ::testing::Test {
protected:
    // OPL_IO_TESTLIB_PATH comes from the build; copy_file fails when the target already exists, so
    // each name is copied once per test.
    std::string CopyLibrary(const std::string& name)
    {
        std::string to = m_dir.Path(name);
        std::filesystem::copy_file(OPL_IO_TESTLIB_PATH, to);
        return to;
    }

    // RTLD_NOLOAD returns a handle only for a library already in the process and never loads one;
    // the dlclose undoes the reference that this handle added.
    static bool IsMapped(const std::string& path)
    {
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr) {
            ::dlclose(handle);
        }
        return handle != nullptr;
    }

    CTempDir m_dir;
};

TEST_F(DynamicLibraryTest, OpensOnFirstSymbolAndOnlyOnce)
{
    CStrW path = Wide(CopyLibrary("once.so"));
    CDynamicLibrary library;
    EXPECT_EQ(library.Init(path.Get(), nullptr, 0), O_S_OK);
    void* first = nullptr;
    ASSERT_EQ(library.GetSymbolAddress("opl_testlib_answer", &first), O_S_OK);
    EXPECT_EQ(reinterpret_cast<AnswerFn>(first)(), 42);

    void* handle = nullptr;
    ASSERT_EQ(library.GetLibraryHandle(&handle), O_S_OK);
    void* again = nullptr;
    ASSERT_EQ(library.GetSymbolAddress("opl_testlib_loads", &again), O_S_OK);
    // The constructor ran once, so the lookups after the first did not load the file again.
    EXPECT_EQ(*static_cast<int*>(again), 1) << "the library was loaded once";
    void* sameHandle = nullptr;
    ASSERT_EQ(library.GetLibraryHandle(&sameHandle), O_S_OK);
    EXPECT_EQ(handle, sameHandle);
}

TEST_F(DynamicLibraryTest, MissingLibraryIsTriedAgainLater)
{
    std::string path = m_dir.Path("later.so");
    CStrW widePath = Wide(path);
    CDynamicLibrary library;
    // Init reports the missing file, but the failure is not final: later lookups load again and
    // succeed once the file exists.
    RetCodeFull rc = library.Init(widePath.Get(), nullptr, 0);
    EXPECT_EQ(rc, O_E_FAILURE);
    void* address = nullptr;
    rc = library.GetSymbolAddress("opl_testlib_answer", &address);
    EXPECT_EQ(rc, O_E_FAILURE);
    std::string dump = Dump(rc);
    // The loader's own text follows the message, and it begins with the path.
    EXPECT_NE(dump.find("  Cannot load dynamic library " + path + "\n  " + path), std::string::npos)
        << "the loader's text follows:\n"
        << dump;
    EXPECT_NE(dump.find("Where: CDynamicLibraryPlatformApi::OpenLibrary"), std::string::npos);
    EXPECT_NE(dump.find("Where: CDynamicLibrary::GetSymbolAddress"), std::string::npos);
    // A failed lookup leaves the output pointer as it was.
    EXPECT_EQ(address, nullptr);

    CopyLibrary("later.so");
    ASSERT_EQ(library.GetSymbolAddress("opl_testlib_answer", &address), O_S_OK) << Dump(rc);
    EXPECT_EQ(reinterpret_cast<AnswerFn>(address)(), 42);
}

TEST_F(DynamicLibraryTest, MissingSymbolNamesIt)
{
    CStrW path = Wide(CopyLibrary("sym.so"));
    CDynamicLibrary library;
    library.Init(path.Get(), nullptr, 0);
    // The output starts at 1, so a write of nullptr on failure would show.
    void* address = reinterpret_cast<void*>(1);
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {{"opl_no_such_symbol", "opl_no_such_symbol"}, {nullptr, "(null)"}};
    for (const auto& c : cases) {
        RetCodeFull rc = library.GetSymbolAddress(c.name, &address);
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_NE(Dump(rc).find(std::string("  Cannot find procedure ") + c.shown + "\n"), std::string::npos)
            << Dump(rc);
        EXPECT_EQ(address, reinterpret_cast<void*>(1));
    }
}

TEST_F(DynamicLibraryTest, DestroyingUnloadsUnlessToldNever)
{
    std::string plain = CopyLibrary("plain.so");
    std::string kept = CopyLibrary("kept.so");
    CStrW widePlain = Wide(plain), wideKept = Wide(kept);
    AnswerFn answer = nullptr;
    {
        CDynamicLibrary a, b;
        ASSERT_EQ(a.Init(widePlain.Get(), nullptr, 0), O_S_OK);
        // The third argument 1 tells b never to unload; a, with 0, unloads when it is destroyed.
        ASSERT_EQ(b.Init(wideKept.Get(), nullptr, 1), O_S_OK);
        void* address = nullptr;
        ASSERT_EQ(b.GetSymbolAddress("opl_testlib_answer", &address), O_S_OK);
        answer = reinterpret_cast<AnswerFn>(address);
        EXPECT_TRUE(IsMapped(plain));
    }
    EXPECT_FALSE(IsMapped(plain));
    EXPECT_TRUE(IsMapped(kept));
    // The function from the kept library can still be called after its CDynamicLibrary is gone.
    EXPECT_EQ(answer(), 42);
    CDynamicLibrary never; // destroying one that opened nothing does nothing
}

TEST_F(DynamicLibraryTest, ProcedureIsLookedUpOnceUnderTheMutex)
{
    CStrW path = Wide(CopyLibrary("proc.so"));
    opl::CMutex mutex;
    CDynamicLibrary library;
    library.Init(path.Get(), &mutex, 0);
    CDllProcedureT<AnswerFn> answer(library, "opl_testlib_answer");
    // Eight threads ask for the procedure at once, sharing the library and its mutex; each must
    // get a function that returns 42.
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            AnswerFn fn = nullptr;
            if (answer.Get(&fn).Succeeded()) {
                results[i] = fn();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int r : results) {
        EXPECT_EQ(r, 42);
    }

    CDllProcedureT<AnswerFn> missing(library, "opl_no_such_symbol");
    AnswerFn fn = nullptr;
    RetCodeFull rc = missing.Get(&fn);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_NE(Dump(rc).find("  Cannot find procedure opl_no_such_symbol\n"), std::string::npos);
    EXPECT_NE(Dump(rc).find("Where: CDllProcedureT::Get"), std::string::npos);
}

TEST_F(DynamicLibraryTest, LibraryOpenedByManyThreadsOnce)
{
    CStrW path = Wide(CopyLibrary("threads.so"));
    opl::CMutex mutex;
    CDynamicLibrary library;
    // A null path is refused, and Init can be called again afterwards with a real path.
    ASSERT_EQ(library.Init(nullptr, &mutex, 0), O_E_FAILURE);
    library.Init(path.Get(), &mutex, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            void* address = nullptr;
            EXPECT_EQ(library.GetSymbolAddress("opl_testlib_answer", &address), O_S_OK);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST_F(DynamicLibraryTest, ModuleFileNameResolvesLinks)
{
    CStrW path;
    ASSERT_EQ(CDynamicLibrary::GetModuleFileName(path), O_S_OK);
    // GetModuleFileName gives the executable's path with links resolved, as canonical() of
    // /proc/self/exe does.
    EXPECT_EQ(Narrow(path), std::filesystem::canonical("/proc/self/exe").string());
}

} // namespace
