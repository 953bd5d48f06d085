/*
 * Checks that the test kit turns misbehaving Java code into test failures: a child JVM that keeps
 * running after its main, and a JNI library that swaps the SIGPIPE handler, both in a child
 * process and in this process's own JVM. EXPECT_NONFATAL_FAILURE wraps each call that must fail,
 * so the failure is caught and checked by its message instead of failing this test.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "jnihelpers/testkit/JvmFixture.h"

namespace {

namespace kit = jnih::testkit;

TEST(JavaPrograms, AJvmThatOutlivesItsMainFailsTheTest)
{
    kit::SJavaRun run;
    // A short watch: this JVM never ends by itself.
    EXPECT_NONFATAL_FAILURE(run = kit::RunJavaProgram("kittest.Lingers", {}, {"-Djnih.testkit.endLimitMs=2000"}),
                            "did not end after its main method");
    // Main itself ran to its end; the failure comes only from the JVM staying up afterwards, so
    // its exit code is not 0.
    EXPECT_NE(run.output.find("main returns"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"kittest lingering\""), std::string::npos) << run.output;
    EXPECT_NE(run.exitCode, 0);

    // A program that ends normally under the same watch exits with 0 and fails nothing, so the
    // check above does not fail every run.
    const kit::SJavaRun ends = kit::RunJavaProgram("kittest.Ends");
    EXPECT_EQ(ends.exitCode, 0) << ends.output;
    EXPECT_NE(ends.output.find("ends"), std::string::npos) << ends.output;
}

TEST(JavaPrograms, AChangedSignalHandlerFailsTheTest)
{
    kit::SJavaRun run;
    // The child changes a handler and still exits with 0; the failure comes from the kit finding
    // the SIGPIPE warning line in the child's output.
    EXPECT_NONFATAL_FAILURE(run = kit::RunJavaProgram("kittest.SignalChange"), "SIGPIPE");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

class InProcessJvm : public kit::CJvmTest {};

TEST_F(InProcessJvm, AChangedSignalHandlerIsAJvmWarning)
{
    TolerateJvmWarning("SIGPIPE"); // made here on purpose
    ASSERT_EQ(kit::LoadJniLibrary("jnih_testkit_signals"), "");
    jclass cls = env->FindClass("kittest/SignalChange");
    ASSERT_NE(cls, nullptr);
    const jmethodID ignore = env->GetStaticMethodID(cls, "ignoreSigpipe", "()V");
    const jmethodID restore = env->GetStaticMethodID(cls, "restoreSigpipe", "()V");
    ASSERT_NE(ignore, nullptr);
    ASSERT_NE(restore, nullptr);
    env->CallStaticVoidMethod(cls, ignore);
    ASSERT_FALSE(env->ExceptionCheck());
    // The JVM checks its handlers every few milliseconds; the limit only catches a check that never comes.
    bool reported = false;
    // 400 polls of 50 ms bound the wait at about 20 seconds.
    for (int i = 0; i < 400 && !reported; ++i) {
        for (const std::string& warning : kit::JvmWarnings())
            reported = reported || warning.find("SIGPIPE") != std::string::npos;
        if (!reported)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The handler is put back before the verdict, so a failed expectation does not leave SIGPIPE
    // ignored for later tests in this process.
    env->CallStaticVoidMethod(cls, restore);
    EXPECT_TRUE(reported);
}

} // namespace
