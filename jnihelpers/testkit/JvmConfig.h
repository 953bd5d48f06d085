#pragma once
// What opl_add_jvm_gtest writes into each JVM test executable (see cmake/Jni.cmake).

namespace jnih::testkit::config {

struct SJniLibrary {
    const char* target; // the CMake target name
    const char* file;   // the built library's path
};

extern const char* const kClassPath;   // the javac output folders, joined by ':'
extern const char* const kLibraryPath; // the folders of the built JNI libraries
extern const char* const kWorkDir;     // the test's build folder (JVM crash files go there)
extern const char* const kJavaExecutable;
extern const SJniLibrary kJniLibraries[]; // ends with a null row

} // namespace jnih::testkit::config
