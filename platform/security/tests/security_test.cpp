/*
 * Tests of the authorization layer: each test installs a backend with SetBackend, drives the
 * Authorization* calls and ExecuteWithPrivileges, then checks either the lines a Recorder wrote or
 * what a stub pkexec received and returned.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/security/Security.h"
#include "platform/testing/StubProgram.h"

namespace {

namespace sec = platform::security;
using platform::testsupport::StubProgram;

// Installs the backend for the test's lifetime and clears it on exit, so a later test never
// reaches a backend that is already destroyed.
struct Installed {
    explicit Installed(sec::Backend& backend) { sec::SetBackend(&backend); }
    ~Installed() { sec::SetBackend(nullptr); }
};

// The single right (count 1) that every rights call asks for, always with flags 0x13.
AuthorizationItem g_admin{"system.privilege.admin", 0, nullptr, 0};
AuthorizationRights g_rights{1, &g_admin};

// Takes ownership of the stream: reads until fread returns 0, then closes it, so tool.output must
// not be used afterwards.
std::string ReadAll(FILE* file)
{
    std::string text;
    char buffer[1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(Security, RecordingBackendWritesEachCallAndAnswersTheScript)
{
    platform::record::Recorder recorder;
    // The answers are consumed one per call, in order: create 0, first rights -60006
    // (errAuthorizationCanceled), second rights 0, exec 0, free 0.
    recorder.AddAnswers("auth 0\nauth -60006\nauth 0\nauth 0\nauth 0\n");
    sec::RecordingBackend backend(recorder);
    Installed installed(backend);

    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), 0);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(AuthorizationCopyRights(ref, &g_rights, nullptr, 0x13, nullptr), errAuthorizationCanceled);
    EXPECT_EQ(AuthorizationCopyRights(ref, &g_rights, nullptr, 0x13, nullptr), 0);

    char arg1[] = "--flag";
    char arg2[] = "two words\t";
    char* args[] = {arg1, arg2, nullptr};
    sec::Tool tool;
    ASSERT_EQ(sec::ExecuteWithPrivileges(ref, "/usr/local/bin/helper", 0, args, &tool), 0);
    // The recording backend starts no process: the pid is -1, WaitForTool(-1) gives -1, and the
    // output is the backend's fixed kStubOutput.
    EXPECT_EQ(tool.pid, -1);
    ASSERT_NE(tool.output, nullptr);
    EXPECT_EQ(ReadAll(tool.output), sec::RecordingBackend::kStubOutput);
    EXPECT_EQ(sec::WaitForTool(tool.pid), -1);
    EXPECT_EQ(AuthorizationFree(ref, 0), 0);

    // Each call is one tab-separated line; the argument's own tab is written as \t, so "two
    // words\t" remains a single field.
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{
                                    "auth\tcreate",
                                    "auth\trights\tsystem.privilege.admin\t0x13",
                                    "auth\trights\tsystem.privilege.admin\t0x13",
                                    "auth\texec\t/usr/local/bin/helper\t--flag\ttwo words\\t",
                                    "auth\tfree",
                                }));
}

TEST(Security, NullArgumentsAnswerTheirStatusesAndRunNothing)
{
    platform::record::Recorder recorder;
    sec::RecordingBackend backend(recorder);
    Installed installed(backend);
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&g_rights, nullptr, 0x13, &ref), 0); // rights asked for at once
    sec::Tool tool;
    // With no answers queued, the create above still answers 0. The null-argument calls below are
    // not recorded: only create, its rights line (from g_rights passed to create) and free appear.
    EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, 0, nullptr), errAuthorizationInvalidPointer);
    EXPECT_EQ(AuthorizationCopyRights(nullptr, &g_rights, nullptr, 0, nullptr), errAuthorizationInvalidRef);
    EXPECT_EQ(AuthorizationCopyRights(ref, nullptr, nullptr, 0, nullptr), errAuthorizationInvalidPointer);
    EXPECT_EQ(sec::ExecuteWithPrivileges(nullptr, "/bin/true", 0, nullptr, &tool), errAuthorizationInvalidRef);
    EXPECT_EQ(sec::ExecuteWithPrivileges(ref, nullptr, 0, nullptr, &tool), errAuthorizationInvalidPointer);
    EXPECT_EQ(sec::ExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, nullptr), errAuthorizationInvalidPointer);
    EXPECT_EQ(AuthorizationFree(nullptr, 0), errAuthorizationInvalidRef);
    EXPECT_EQ(AuthorizationFree(ref, 0), 0);
    EXPECT_EQ(recorder.Lines(),
              (std::vector<std::string>{"auth\tcreate", "auth\trights\tsystem.privilege.admin\t0x13", "auth\tfree"}));

    // A failed creation hands out nothing.
    recorder.AddAnswers("auth -60005\n");
    ref = nullptr;
    // -60005 is read as errAuthorizationDenied, and ref stays null.
    EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), errAuthorizationDenied);
    EXPECT_EQ(ref, nullptr);
}

TEST(Security, RealBackendRunsPkexecByArgumentVector)
{
    // A stub pkexec that prints "tool output" and exits with 3; its exit status comes back through
    // WaitForTool.
    StubProgram pkexec("pkexec", 3, "echo 'tool output'");
    sec::RealBackend backend;
    Installed installed(backend);
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), 0);
    EXPECT_EQ(AuthorizationCopyRights(ref, &g_rights, nullptr, 0x13, nullptr), 0);

    char arg[] = "a b;$(id)";
    char* args[] = {arg, nullptr};
    sec::Tool tool;
    ASSERT_EQ(sec::ExecuteWithPrivileges(ref, "/opt/tool", 0, args, &tool), 0);
    ASSERT_NE(tool.output, nullptr);
    EXPECT_EQ(ReadAll(tool.output), "tool output\n");
    EXPECT_EQ(sec::WaitForTool(tool.pid), 3);
    // Each argument is shown in brackets on its own line, so "a b;$(id)" arriving whole shows it
    // was passed as one argv entry, not through a shell.
    EXPECT_EQ(pkexec.Arguments(), "[/opt/tool]\n[a b;$(id)]\n");
    EXPECT_EQ(AuthorizationFree(ref, 0), 0);
}

TEST(Security, WithoutPkexecTheRightIsDeniedAndNothingStarts)
{
    // The backend is given a pkexec name that cannot be found: create still succeeds, but the
    // rights call is denied, the exec fails and no output stream is handed out.
    sec::RealBackend backend("no-such-pkexec-for-this-test");
    Installed installed(backend);
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, 0, &ref), 0);
    EXPECT_EQ(AuthorizationCopyRights(ref, &g_rights, nullptr, 0x13, nullptr), errAuthorizationDenied);
    sec::Tool tool;
    EXPECT_EQ(sec::ExecuteWithPrivileges(ref, "/opt/tool", 0, nullptr, &tool), errAuthorizationToolExecuteFailure);
    EXPECT_EQ(tool.output, nullptr);
    EXPECT_EQ(AuthorizationFree(ref, 0), 0);
}

} // namespace
