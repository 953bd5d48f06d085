// The guest libraries as files: each binds its own exported names to itself. A dynamic
// relocation that names a symbol the library defines and exports would let the first definition
// in the process (a host's namesake, a second copy of the library) take the place of its own.

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/StaysLoaded.h"
#include "tools/guest-libraries/tests/GuestLibraries.h"

namespace {

// What readelf writes about the file; empty when it cannot run.
std::string Readelf(const std::string& options, const std::string& file)
{
    const std::string command = "readelf -W " + options + " '" + file + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

// A symbol's name without its version ("xlog@@VERS_1" is xlog).
std::string Unversioned(const std::string& name)
{
    return name.substr(0, name.find('@'));
}

// The symbols of the dynamic symbol table that the library defines and others may bind to.
// The C++ runtime's process-unique symbols (UNIQUE) are one object for the whole process by
// design, whoever defines them.
std::set<std::string> Exported(const std::string& dynsyms)
{
    std::set<std::string> names;
    std::istringstream lines(dynsyms);
    for (std::string line; std::getline(lines, line);) {
        // "   12: 0000000000004010     8 OBJECT  GLOBAL DEFAULT   23 browser"
        std::istringstream words(line);
        std::string number, value, size, type, bind, visibility, section, name;
        if (!(words >> number >> value >> size >> type >> bind >> visibility >> section >> name) ||
            number.back() != ':') {
            continue;
        }
        if (section != "UND" && (bind == "GLOBAL" || bind == "WEAK") && visibility != "HIDDEN" &&
            visibility != "INTERNAL") {
            names.insert(Unversioned(name));
        }
    }
    return names;
}

// The dynamic relocations that name a symbol: type and name.
std::vector<std::pair<std::string, std::string>> NamedRelocations(const std::string& relocations)
{
    std::vector<std::pair<std::string, std::string>> named;
    std::istringstream lines(relocations);
    for (std::string line; std::getline(lines, line);) {
        // "0000000000007fd8  0000002a00000006 R_X86_64_GLOB_DAT  0000000000008010 browser + 0"
        std::istringstream words(line);
        std::string offset, info, type, value, name;
        if (!(words >> offset >> info >> type) || type.rfind("R_", 0) != 0) {
            continue;
        }
        if (words >> value >> name && name != "+") {
            named.emplace_back(type, Unversioned(name));
        }
    }
    return named;
}

const std::set<std::string> kShipped = {
    "npMaEm", "OdMozillaNativeLib", "I18n", "client_filekit", "client_utils_hostkit", "windowbridge", "MenuBadge"};

TEST(GuestLibraries, NoDynamicRelocationNamesTheLibrarysOwnExport)
{
    // The libraries that we ship are all guests (the test's JNI libraries come on top).
    std::set<std::string> shipped = kShipped;
    for (const SGuestLibrary* library = kGuestLibraries; library->target != nullptr; ++library) {
        shipped.erase(library->target);
        SCOPED_TRACE(std::string(library->target) + " " + library->file);
        const std::string dynsyms = Readelf("--dyn-syms", library->file);
        const std::set<std::string> exported = Exported(dynsyms);
        // Every guest exports its entry points; none found means readelf did not read the file.
        ASSERT_FALSE(exported.empty()) << dynsyms;
        const std::string relocations = Readelf("--relocs", library->file);
        ASSERT_NE(std::string::npos, relocations.find("R_X86_64_")) << relocations;
        std::vector<std::string> throughTheProcess;
        for (const auto& [type, name] : NamedRelocations(relocations)) {
            if (exported.count(name) != 0) {
                throughTheProcess.push_back(type + " " + name);
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, throughTheProcess);
    }
    EXPECT_EQ(std::set<std::string>{}, shipped) << "not built as guests";
}

// Every shared or module library that the build makes outside the tests' folders is a guest,
// however it was added: one added without opl_guest_library is named.
TEST(GuestLibraries, EveryLibraryOutsideTheTestsIsAGuest)
{
    std::set<std::string> guests;
    for (const SGuestLibrary* library = kGuestLibraries; library->target != nullptr; ++library) {
        guests.insert(library->target);
    }
    std::vector<std::string> notGuests;
    bool pluginListed = false;
    for (const char* const* target = kLibraryTargets; *target != nullptr; ++target) {
        pluginListed = pluginListed || std::string(*target) == "npMaEm";
        if (guests.count(*target) == 0) {
            notGuests.push_back(*target);
        }
    }
    EXPECT_TRUE(pluginListed) << "the list of the build's libraries misses the plug-in";
    EXPECT_EQ(std::vector<std::string>{}, notGuests);
}

// A guest exports the names it is loaded for, none of the vtables, typeinfo and thread-local
// wrappers that the standard library's templates leave with default visibility: a host could
// bind its own to ours, and the list of what we export would change with the runtime's version.
TEST(GuestLibraries, ExportNoneOfTheRuntimesVagueLinkageObjects)
{
    for (const SGuestLibrary* library = kGuestLibraries; library->target != nullptr; ++library) {
        SCOPED_TRACE(std::string(library->target) + " " + library->file);
        const std::string dynsyms = Readelf("--dyn-syms", library->file);
        std::vector<std::string> runtimeObjects;
        for (const std::string& name : Exported(dynsyms)) {
            if (name.rfind("_ZT", 0) == 0) {
                runtimeObjects.push_back(name);
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, runtimeObjects);
    }
}

// What a library registers with the process outlives its code if the library is unmapped: a
// library that registers fork handlers, an X error handler or a thread of its own asks to stay
// loaded once loaded. (A test's library may play the host and register for good.)
TEST(GuestLibraries, ThoseThatRegisterWithTheProcessStayLoaded)
{
    const char* const registrations[] = {"pthread_atfork", "__register_atfork", "XSetErrorHandler",
                                         "XSetIOErrorHandler", "pthread_create"};
    for (const SGuestLibrary* library = kGuestLibraries; library->target != nullptr; ++library) {
        if (kShipped.count(library->target) == 0) {
            continue;
        }
        SCOPED_TRACE(std::string(library->target) + " " + library->file);
        const std::string dynsyms = Readelf("--dyn-syms", library->file);
        std::vector<std::string> registers;
        std::istringstream lines(dynsyms);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string number, value, size, type, bind, visibility, section, name;
            if (words >> number >> value >> size >> type >> bind >> visibility >> section >> name && section == "UND") {
                for (const char* registration : registrations) {
                    if (Unversioned(name) == registration) {
                        registers.push_back(registration);
                    }
                }
            }
        }
        if (!registers.empty()) {
            EXPECT_TRUE(opl::testing::AsksToStayLoaded(library->file)) << "registers " << registers.front();
        }
    }
}

} // namespace
