#pragma once
// Finds a Java runtime through the java_home tool and makes its JNI_CreateJavaVM available.
// A home under /System is the legacy framework library; any other home lies in a runtime
// bundle (the path before "/Contents/", or the whole home), opened as a directory bundle.

#include <jni.h>

#include "JreStarter/src/JreConf.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/io/DynamicLibrary.h"
#include "opl/types/Str.h"
#include "platform/corefoundation/CoreFoundation.h"

using JniCreateJavaVMFn = jint (*)(JavaVM**, void**, void*);

class CJreLoaderBase {
public:
    virtual opl::RetCodeFull Load(const CJreConf& conf) = 0;
    virtual opl::RetCodeFull GetJniCreateJVM(JniCreateJavaVMFn& create) = 0;

    opl::RetCodeFull GetJniCreateJVMFromDynLib(JniCreateJavaVMFn& create);

protected:
    ~CJreLoaderBase() = default;

    opl::CStrW m_libraryPath; // kept while the library is open: the library refers to it
    opl::CDynamicLibrary m_library;
};

class CMacJreLoader final : public CJreLoaderBase {
public:
    CMacJreLoader() = default;
    // Drops the bundle reference; the runtime it loaded stays loaded for the process.
    ~CMacJreLoader();
    CMacJreLoader(const CMacJreLoader&) = delete;
    CMacJreLoader& operator=(const CMacJreLoader&) = delete;

    opl::RetCodeFull Load(const CJreConf& conf) override;
    opl::RetCodeFull GetJniCreateJVM(JniCreateJavaVMFn& create) override;

    opl::RetCodeFull SetJre(const CJreConf& conf);
    static bool IsJrePathLegacy(opl::CStrW path);
    opl::RetCodeFull SetJreLegacy(const opl::CStrW& version);
    opl::RetCodeFull SetJreBundle(opl::CStrW path);
    opl::RetCodeFull LoadBundle(opl::CStrW path);
    opl::RetCodeFull GetJniCreateJVMFromBundle(JniCreateJavaVMFn& create);

    // The java_home tool: OD_JAVA_HOME_TOOL when set and not empty, else the build's setting;
    // *fromEnvironment tells which.
    static opl::CStrA JavaHomeTool(bool* fromEnvironment = nullptr);

private:
    // Either the library's or the bundle's lookup.
    using Resolver = opl::RetCodeFull (CMacJreLoader::*)(JniCreateJavaVMFn&);

    CFBundleRef m_bundle = nullptr;
    Resolver m_resolver = nullptr;
};
