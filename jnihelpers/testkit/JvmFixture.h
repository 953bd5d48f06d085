#pragma once
// One real JVM per test process, made on first use with the test's classes and JNI libraries,
// -Xcheck:jni, and every JVM warning turned into a test failure.

#include <jni.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace jnih::testkit {

// The process's JVM; created on the first call (which attaches that thread), never destroyed.
JavaVM* Jvm();
// The calling thread's environment; attaches the thread when it is not attached.
JNIEnv* Env();

// Every line the JVM has printed so far that begins with "WARNING" (-Xcheck:jni reports).
std::vector<std::string> JvmWarnings();

// The path of a JNI library target named in opl_add_jvm_gtest(... JNI_LIBS ...); empty when
// it is not one of them.
std::string JniLibraryFile(const std::string& target);
// System.load of that library into the JVM (its natives bind by name from then on). Empty on
// success, else the exception's text.
std::string LoadJniLibrary(const std::string& target);

// Takes the pending exception: "class: message" (Throwable.toString()), and clears it; empty
// when none is pending.
std::string TakeException(JNIEnv* env);

// A Java string from UTF-16 units, and the units of a Java string.
jstring NewJString(JNIEnv* env, const std::u16string& units);
std::u16string JStringUnits(JNIEnv* env, jstring s);

// Calls the static main(String[]) of a class (slashes or dots) in this process's JVM. Empty when
// main returned normally, else the uncaught exception's text. A test main must not call
// System.exit.
std::string RunMain(const std::string& className, const std::vector<std::string>& args = {});

struct SJavaRun {
    bool started = false;
    int exitCode = -1;  // the java process's exit status; -1 when it did not exit normally
    std::string output; // standard output and error together
};
// Runs `java -Xcheck:jni -cp <classes> -Djava.library.path=<libraries> className args` as a
// child process, with the sanitizer runtime of this build preloaded. For code that must run
// in a fresh VM (System.exit, JVM options of its own); a hang is killed after timeoutMs.
// environment holds NAME=value entries set for the child (DISPLAY=:5, for instance); an
// OPL_JAVA_PRELOAD entry names libraries preloaded into java, after the sanitizer runtime.
// A "Warning: SIG" line of the child fails the test unless it is one of toleratedWarnings.
SJavaRun RunJavaProgram(const std::string& className, const std::vector<std::string>& args = {},
                        const std::vector<std::string>& jvmOptions = {}, int timeoutMs = 120000,
                        const std::vector<std::string>& environment = {},
                        const std::vector<std::string>& toleratedWarnings = {});

// The environment entries (LOCPATH, LC_ALL) of the locale de_DE.ISO-8859-1, built by localedef
// once per process into a folder of its own, so that a RunJavaProgram child's JVM takes its file
// names in Latin-1 on a machine that has no such locale installed. Empty when it cannot be had:
// *skip then tells that localedef is not there, *failure why it failed.
std::vector<std::string> Latin1LocaleEnvironment(std::string* skip, std::string* failure);

// The fixture of JVM tests: a local frame per test, and after each test no exception may be
// pending and no new JVM warning printed.
class CJvmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    JNIEnv* env = nullptr;

    // A JVM warning containing text fails no test: for warnings the JDK's own native code
    // causes, which no code of ours can mend.
    void TolerateJvmWarning(std::string text) { m_tolerated.push_back(std::move(text)); }

private:
    std::size_t m_warningsBefore = 0;
    std::vector<std::string> m_tolerated;
};

} // namespace jnih::testkit
