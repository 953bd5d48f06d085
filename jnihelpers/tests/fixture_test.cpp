/*
 * Tests the fixture's ways of running Java: a main in this process's JVM, a main in a child java
 * process, and a JNI library of the build loaded by its target name.
 */
#include <gtest/gtest.h>

#include "jnihelpers/testkit/JvmFixture.h"

namespace {

using jnih::testkit::CJvmTest;

class JvmFixture : public CJvmTest {};

TEST_F(JvmFixture, RunsAMainInThisProcess)
{
    EXPECT_EQ(jnih::testkit::RunMain("jnihtest.Hello", {"a", "b"}), "");
    // A thrown exception comes back as its toString text; a missing class as a
    // NoClassDefFoundError.
    EXPECT_EQ(jnih::testkit::RunMain("jnihtest.Hello", {"fail"}), "java.lang.IllegalArgumentException: asked to fail");
    EXPECT_NE(jnih::testkit::RunMain("jnihtest.Missing").find("NoClassDefFoundError"), std::string::npos);
}

TEST_F(JvmFixture, RunsAJavaProgram)
{
    const jnih::testkit::SJavaRun ok = jnih::testkit::RunJavaProgram("jnihtest.Hello", {"x", "y z"});
    ASSERT_TRUE(ok.started) << ok.output;
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_NE(ok.output.find("hello x,y z"), std::string::npos) << ok.output;
    const jnih::testkit::SJavaRun failed = jnih::testkit::RunJavaProgram("jnihtest.Hello", {"fail"});
    // An uncaught exception in the child's main makes the java launcher exit with status 1.
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("asked to fail"), std::string::npos) << failed.output;
}

TEST_F(JvmFixture, BuiltLibraryServesNatives)
{
    ASSERT_EQ(jnih::testkit::LoadJniLibrary("jnih_test_natives"), "");
    EXPECT_EQ(jnih::testkit::RunMain("jnihtest.Natives"), "");
    // The same class runs once in this JVM after LoadJniLibrary, and once in a fresh child JVM
    // given the argument load.
    const jnih::testkit::SJavaRun run = jnih::testkit::RunJavaProgram("jnihtest.Natives", {"load"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("natives ok"), std::string::npos) << run.output;
}

TEST_F(JvmFixture, UnknownLibraryTargetIsReported)
{
    // An unknown target has no file, and loading it gives a non-empty error text.
    EXPECT_EQ(jnih::testkit::JniLibraryFile("nothing"), "");
    EXPECT_NE(jnih::testkit::LoadJniLibrary("nothing"), "");
}

} // namespace
