#include "jnihelpers/testkit/JvmFixture.h"

#include <langinfo.h>
#include <link.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "browser-support/testkit/ChildProcess.h"
#include "jnihelpers/testkit/JvmConfig.h"

// The JVM catches SIGSEGV on purpose (null checks, safepoints), runs threads and keeps memory
// for the life of the process: the sanitizers must leave its signals and its own code alone.
#define OPL_JVM_LSAN_SUPPRESSIONS                                                                                      \
    "leak:libjvm.so\n"                                                                                                 \
    "leak:libjli.so\n"                                                                                                 \
    "leak:libjava.so\n"                                                                                                \
    "leak:libzip.so\n"                                                                                                 \
    "leak:libnio.so\n"                                                                                                 \
    "leak:libnet.so\n"                                                                                                 \
    "leak:libjimage.so\n"
#define OPL_JVM_TSAN_SUPPRESSIONS                                                                                      \
    "called_from_lib:libjvm.so\n"                                                                                      \
    "called_from_lib:libjava.so\n"                                                                                     \
    "called_from_lib:libzip.so\n"                                                                                      \
    "called_from_lib:libnio.so\n"                                                                                      \
    "called_from_lib:libnet.so\n"                                                                                      \
    "called_from_lib:libjimage.so\n"                                                                                   \
    "race:libjvm.so\n"                                                                                                 \
    "signal:libjvm.so\n"
// A java program may show GTK windows or tray icons; fontconfig and the toolkit's libraries
// are not built for TSan and share their caches in ways it cannot see.
#define OPL_TOOLKIT_TSAN_SUPPRESSIONS                                                                                  \
    "called_from_lib:libfontconfig.so\n"                                                                               \
    "race:libfontconfig.so\n"                                                                                          \
    "race:libgtk-3.so\n"                                                                                               \
    "race:libgdk-3.so\n"                                                                                               \
    "race:libpango-1.0.so\n"                                                                                           \
    "race:libcairo.so\n"
#define OPL_JVM_ASAN_OPTIONS "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1"

extern "C" {
__attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return OPL_JVM_ASAN_OPTIONS;
}
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return OPL_JVM_LSAN_SUPPRESSIONS;
}
__attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return OPL_JVM_TSAN_SUPPRESSIONS;
}
}

namespace jnih::testkit {

namespace {

struct SJvmOutput {
    std::mutex lock;
    std::string partialLine;
    std::vector<std::string> warnings;
};

// The -Xcheck:jni reports, and its periodic check's report of a signal handler or its flags that
// loaded code changed ("Warning: SIGPIPE handler modified!" and the like).
bool IsSignalWarning(const std::string& line)
{
    return line.rfind("Warning: SIG", 0) == 0;
}

bool IsJvmWarning(const std::string& line)
{
    return line.rfind("WARNING", 0) == 0 || IsSignalWarning(line);
}

// Never destroyed: JVM threads may still print while the process runs its exit handlers.
SJvmOutput& Output()
{
    static SJvmOutput* const output = new SJvmOutput;
    return *output;
}

// Everything the JVM prints passes here: warnings are kept, all of it goes on to stderr.
jint JNICALL OnJvmPrint(FILE* stream, const char* format, va_list args)
{
    char buffer[4096];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return n;
    const std::string text(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    std::fputs(text.c_str(), stream != nullptr ? stream : stderr);
    SJvmOutput& output = Output();
    std::lock_guard<std::mutex> lock(output.lock);
    output.partialLine += text;
    std::size_t end;
    while ((end = output.partialLine.find('\n')) != std::string::npos) {
        std::string line = output.partialLine.substr(0, end);
        output.partialLine.erase(0, end + 1);
        if (IsJvmWarning(line))
            output.warnings.push_back(std::move(line));
    }
    return n;
}

// The JVM takes its file-name charset from the locale, and the tests name files in UTF-8, as
// every UTF-8 locale does: where the environment's locale is not UTF-8 (the C locale of a bare
// container), the JVM and the programs the tests start get C.UTF-8. A test of another locale
// starts a java child with a locale of its own.
void UseUtf8Locale()
{
    const bool utf8 = std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, "C");
    if (!utf8)
        ::setenv("LC_ALL", "C.UTF-8", 1);
}

JavaVM* CreateJvm()
{
    UseUtf8Locale();
    std::vector<std::string> texts = {
        std::string("-Djava.class.path=") + config::kClassPath,
        std::string("-Djava.library.path=") + config::kLibraryPath,
        "-Xcheck:jni",
        "-Xrs",             // the test process keeps its own SIGINT/SIGTERM handling
        "-XX:-UsePerfData", // no hsperfdata files in the shared /tmp
        "-XX:+UseSerialGC", // few JVM threads beside the tests' own
        "-Xmx256m",
        std::string("-XX:ErrorFile=") + config::kWorkDir + "/hs_err_jvmtest_%p.log",
    };
    // Extra options for a debugging session, e.g. OPL_TEST_JVM_OPTIONS=-verbose:jni
    if (const char* extra = std::getenv("OPL_TEST_JVM_OPTIONS")) {
        std::string all(extra);
        for (std::size_t start = 0; start < all.size();) {
            std::size_t end = all.find(' ', start);
            if (end == std::string::npos)
                end = all.size();
            if (end > start)
                texts.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    std::vector<JavaVMOption> options;
    for (std::string& text : texts)
        options.push_back(JavaVMOption{text.data(), nullptr});
    options.push_back(JavaVMOption{const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&OnJvmPrint)});

    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint r = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (r != JNI_OK) {
        std::fprintf(stderr, "JNI_CreateJavaVM failed: %d\n", static_cast<int>(r));
        std::abort();
    }
    return vm;
}

// The loaded library whose path holds part; empty when none is loaded.
std::string LoadedLibrary(const char* part)
{
    struct SSearch {
        const char* part;
        std::string found;
    } search{part, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<SSearch*>(data);
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find(s->part) != std::string::npos)
                s->found = name;
            return 0;
        },
        &search);
    return search.found;
}

// The sanitizer runtime of this build, and the C++ runtime after it: the java launcher links no
// C++ runtime, so without it the sanitizer finds no __cxa_throw to intercept and a JNI library's
// first throw fails its check. Empty in a build without a sanitizer.
std::string SanitizerRuntime()
{
    std::string runtime = LoadedLibrary("/libasan.so");
    if (runtime.empty())
        runtime = LoadedLibrary("/libtsan.so");
    const std::string cxx = LoadedLibrary("/libstdc++.so");
    return runtime.empty() || cxx.empty() ? runtime : runtime + ":" + cxx;
}

std::string WriteSuppressions(const char* kind, const char* text)
{
    const std::string path = std::string(config::kWorkDir) + "/jvm_" + kind + ".supp";
    std::ofstream(path) << text;
    return path;
}

// Real UTF-8 (JNI's own UTF-8 splits characters beyond U+FFFF); a lone surrogate gives U+FFFD.
std::string ToUtf8(const std::u16string& units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            cp = 0x10000 + ((cp & 0x3FF) << 10) + (units[++i] & 0x3FF);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The first words of the line jnih.testkit.MainRunner prints when the JVM outlives main.
constexpr const char* kNotEndedMarker = "jnih.testkit: the JVM did not end after its main method";

std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

} // namespace

JavaVM* Jvm()
{
    static JavaVM* vm = CreateJvm();
    return vm;
}

JNIEnv* Env()
{
    JavaVM* vm = Jvm();
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) == JNI_EDETACHED)
        vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    return env;
}

std::vector<std::string> JvmWarnings()
{
    std::lock_guard<std::mutex> lock(Output().lock);
    return Output().warnings;
}

std::string JniLibraryFile(const std::string& target)
{
    for (const config::SJniLibrary* row = config::kJniLibraries; row->target != nullptr; ++row) {
        if (target == row->target)
            return row->file;
    }
    return {};
}

std::string TakeException(JNIEnv* env)
{
    jthrowable pending = env->ExceptionOccurred();
    if (pending == nullptr)
        return {};
    env->ExceptionClear();
    std::string text = "(no description)";
    jclass throwable = env->FindClass("java/lang/Throwable");
    jmethodID toString = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
    auto description = static_cast<jstring>(env->CallObjectMethod(pending, toString));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    } else if (description != nullptr) {
        text = ToUtf8(JStringUnits(env, description));
        env->DeleteLocalRef(description);
    }
    env->DeleteLocalRef(throwable);
    env->DeleteLocalRef(pending);
    return text;
}

std::string LoadJniLibrary(const std::string& target)
{
    const std::string file = JniLibraryFile(target);
    if (file.empty())
        return "no JNI library target " + target + " in this test";
    JNIEnv* env = Env();
    jclass loader = env->FindClass("jnih/testkit/Loader");
    if (loader == nullptr)
        return TakeException(env);
    jmethodID load = env->GetStaticMethodID(loader, "load", "(Ljava/lang/String;)V");
    jstring path = env->NewStringUTF(file.c_str());
    env->CallStaticVoidMethod(loader, load, path);
    env->DeleteLocalRef(path);
    env->DeleteLocalRef(loader);
    return TakeException(env);
}

jstring NewJString(JNIEnv* env, const std::u16string& units)
{
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

std::u16string JStringUnits(JNIEnv* env, jstring s)
{
    std::u16string units(static_cast<std::size_t>(env->GetStringLength(s)), u'\0');
    env->GetStringRegion(s, 0, static_cast<jsize>(units.size()), reinterpret_cast<jchar*>(units.data()));
    return units;
}

std::string RunMain(const std::string& className, const std::vector<std::string>& args)
{
    JNIEnv* env = Env();
    if (env->PushLocalFrame(static_cast<jint>(args.size()) + 16) != JNI_OK)
        return TakeException(env);
    std::string name = className;
    for (char& c : name) {
        if (c == '.')
            c = '/';
    }
    std::string failure;
    jclass cls = env->FindClass(name.c_str());
    jmethodID main = cls != nullptr ? env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V") : nullptr;
    if (main != nullptr) {
        jclass stringClass = env->FindClass("java/lang/String");
        jobjectArray argv = env->NewObjectArray(static_cast<jsize>(args.size()), stringClass, nullptr);
        for (std::size_t i = 0; argv != nullptr && i < args.size(); ++i) {
            jstring arg = env->NewStringUTF(args[i].c_str());
            env->SetObjectArrayElement(argv, static_cast<jsize>(i), arg);
            env->DeleteLocalRef(arg);
        }
        if (argv != nullptr)
            env->CallStaticVoidMethod(cls, main, argv);
    }
    failure = TakeException(env);
    env->PopLocalFrame(nullptr);
    return failure;
}

SJavaRun RunJavaProgram(const std::string& className, const std::vector<std::string>& args,
                        const std::vector<std::string>& jvmOptions, int timeoutMs,
                        const std::vector<std::string>& environment, const std::vector<std::string>& toleratedWarnings)
{
    SJavaRun run;
    // The shell only joins standard error to the output and preloads for java alone (the shell
    // itself does not run under a sanitizer runtime); the arguments stay positional.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "export LD_PRELOAD=\"$OPL_JAVA_PRELOAD\"; exec \"$0\" \"$@\" 2>&1",
                                     config::kJavaExecutable,
                                     "-Xcheck:jni",
                                     "-Xrs",
                                     "-XX:-UsePerfData",
                                     std::string("-XX:ErrorFile=") + config::kWorkDir + "/hs_err_javarun_%p.log",
                                     std::string("-Djava.class.path=") + config::kClassPath,
                                     std::string("-Djava.library.path=") + config::kLibraryPath};
    argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
    // The runner calls the class's main and fails the run when the JVM does not end after it.
    argv.push_back("jnih.testkit.MainRunner");
    argv.push_back(className);
    argv.insert(argv.end(), args.begin(), args.end());

    bsupport::testkit::SChildOptions options;
    options.environment = environment;
    // A JNI library of a sanitizer build needs its runtime loaded before the java program.
    const std::string runtime = SanitizerRuntime();
    if (!runtime.empty()) {
        // The runtime comes first; what the caller preloads follows it.
        std::string preload = runtime;
        for (auto entry = options.environment.begin(); entry != options.environment.end();) {
            if (entry->starts_with("OPL_JAVA_PRELOAD=")) {
                preload += ":" + entry->substr(std::strlen("OPL_JAVA_PRELOAD="));
                entry = options.environment.erase(entry);
            } else {
                ++entry;
            }
        }
        options.environment.push_back("OPL_JAVA_PRELOAD=" + preload);
        // LeakSanitizer's stop-the-world fails inside the java launcher; leaks of JNI code are
        // checked in the test process's own JVM instead.
        options.environment.push_back("ASAN_OPTIONS=" + EnvOr("ASAN_OPTIONS", "") +
                                      ":detect_leaks=0:verify_asan_link_order=0:" OPL_JVM_ASAN_OPTIONS);
        options.environment.push_back(
            "TSAN_OPTIONS=" + EnvOr("TSAN_OPTIONS", "") +
            " suppressions=" + WriteSuppressions("tsan", OPL_JVM_TSAN_SUPPRESSIONS OPL_TOOLKIT_TSAN_SUPPRESSIONS));
    }
    bsupport::testkit::CChildProcess child;
    std::string why;
    if (!child.Start(argv, &why, options)) {
        run.output = why;
        return run;
    }
    run.started = true;
    child.CloseInput();
    const bool ended = child.ReadToEnd(&run.output, timeoutMs);
    int status = 0;
    if (ended && child.Wait(timeoutMs, &status) && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    // The child's own JVM reports a changed signal handler as the test's JVM does; a JVM kept
    // alive after main fails the test whatever the test checks.
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos)
            end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        const bool tolerated =
            std::find(toleratedWarnings.begin(), toleratedWarnings.end(), line) != toleratedWarnings.end();
        if (IsSignalWarning(line) && !tolerated)
            ADD_FAILURE() << "JVM of " << className << ": " << line;
        else if (line.rfind(kNotEndedMarker, 0) == 0)
            ADD_FAILURE() << className << ": " << line;
        start = end + 1;
    }
    return run;
}

namespace {

// The built locale's folder, removed when the process ends.
struct SLatin1Locale {
    SLatin1Locale()
    {
        std::string localedef;
        const char* path = std::getenv("PATH");
        std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
        for (std::size_t start = 0; localedef.empty() && start <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string candidate = dirs.substr(start, end - start) + "/localedef";
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
                localedef = candidate;
            start = end + 1;
        }
        if (localedef.empty()) {
            skip = "localedef is not installed: no Latin-1 locale can be built";
            return;
        }
        char pattern[] = "/tmp/jvmtest-locale.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            failure = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        folder = pattern;
        bsupport::testkit::CChildProcess child;
        std::string output;
        int status = 0;
        if (!child.Start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", localedef, "-i", "de_DE", "-f", "ISO-8859-1",
                          folder + "/de_DE.ISO-8859-1"},
                         &output)) {
            failure = "localedef could not be started: " + output;
            return;
        }
        child.CloseInput();
        // localedef answers 1 for a locale it made with warnings.
        if (!child.ReadToEnd(&output, 120000) || !child.Wait(120000, &status) || !WIFEXITED(status) ||
            WEXITSTATUS(status) > 1 || ::access((folder + "/de_DE.ISO-8859-1/LC_CTYPE").c_str(), R_OK) != 0) {
            failure = "localedef -i de_DE -f ISO-8859-1 failed: " + output;
            return;
        }
        environment = {"LOCPATH=" + folder, "LC_ALL=de_DE.ISO-8859-1"};
    }
    ~SLatin1Locale()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::vector<std::string> environment;
    std::string skip;
    std::string failure;
    std::string folder;
};

} // namespace

std::vector<std::string> Latin1LocaleEnvironment(std::string* skip, std::string* failure)
{
    static const SLatin1Locale locale;
    *skip = locale.skip;
    *failure = locale.failure;
    return locale.environment;
}

void CJvmTest::SetUp()
{
    env = Env();
    ASSERT_NE(env, nullptr);
    m_warningsBefore = JvmWarnings().size();
    // Room for the local references a test makes without counting them.
    ASSERT_EQ(env->PushLocalFrame(1024), JNI_OK);
}

void CJvmTest::TearDown()
{
    const std::string pending = TakeException(env);
    EXPECT_TRUE(pending.empty()) << "Java exception left pending: " << pending;
    env->PopLocalFrame(nullptr);
    const std::vector<std::string> warnings = JvmWarnings();
    for (std::size_t i = m_warningsBefore; i < warnings.size(); ++i) {
        bool tolerated = false;
        for (const std::string& text : m_tolerated)
            tolerated = tolerated || warnings[i].find(text) != std::string::npos;
        if (!tolerated)
            ADD_FAILURE() << "JVM: " << warnings[i];
    }
}

} // namespace jnih::testkit
