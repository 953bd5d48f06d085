// Each file action of a start made to fail in turn, as only a lack of memory can make it: the
// test links with --wrap for each, so that the wrappers below answer ENOMEM for the one named.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/spawn/Spawn.h"

namespace {

std::string_view g_failing; // the file action that fails; empty: none

bool Fails(std::string_view action)
{
    return g_failing == action;
}

} // namespace

extern "C" {

int __real_posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int newFd);
int __real_posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                                            mode_t mode);
int __real_posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from);
int __real_posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path);

int __wrap_posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int newFd)
{
    return Fails("dup2") ? ENOMEM : __real_posix_spawn_file_actions_adddup2(actions, fd, newFd);
}

int __wrap_posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                                            mode_t mode)
{
    return Fails("open") ? ENOMEM : __real_posix_spawn_file_actions_addopen(actions, fd, path, flags, mode);
}

int __wrap_posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from)
{
    return Fails("closefrom") ? ENOMEM : __real_posix_spawn_file_actions_addclosefrom_np(actions, from);
}

int __wrap_posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path)
{
    return Fails("chdir") ? ENOMEM : __real_posix_spawn_file_actions_addchdir_np(actions, path);
}

} // extern "C"

namespace {

namespace spawn = platform::spawn;

int OpenDescriptors()
{
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (folder != nullptr && ::readdir(folder) != nullptr)
        ++count;
    if (folder != nullptr)
        ::closedir(folder);
    return count;
}

// A start whose file action could not be noted starts nothing, rather than a program with our
// descriptors or in our folder, and leaves no pipe of its own open.
TEST(SpawnActionFailure, AStartWhoseFileActionFailsStartsNothing)
{
    char pattern[] = "/tmp/spawn-actions.XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string marker = folder + "/ran";
    const struct {
        std::string_view action;
        bool capture;
        bool inputFromDevNull;
        bool newSession;
        std::string workingFolder;
    } rows[] = {
        {"dup2", true, false, false, ""},
        {"open", false, true, false, ""},
        {"open", true, false, true, ""},
        {"closefrom", false, false, false, ""},
        {"chdir", true, false, false, folder},
        {"chdir", false, false, true, ""}, // the home folder of a program in a session of its own
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + (row.capture ? " captured" : ""));
        spawn::Options options;
        options.captureOutput = row.capture;
        options.inputFromDevNull = row.inputFromDevNull;
        options.newSession = row.newSession;
        options.workingFolder = row.workingFolder;
        const int before = OpenDescriptors();
        g_failing = row.action;
        const spawn::Child child = spawn::Start({"/bin/touch", marker}, options);
        g_failing = {};
        EXPECT_EQ(child.pid, -1);
        EXPECT_EQ(child.error, ENOMEM);
        EXPECT_EQ(child.outputFd, -1);
        EXPECT_EQ(OpenDescriptors(), before);
        if (child.pid > 0)
            spawn::Wait(child.pid);
        EXPECT_FALSE(std::filesystem::exists(marker));
        std::filesystem::remove(marker);
    }
    // Without a failure the same start runs.
    EXPECT_EQ(spawn::Wait(spawn::Start({"/bin/touch", marker}, spawn::Options()).pid), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove_all(folder);
}

} // namespace
