#pragma once
// The launcher's configuration file JVMConfig.cfg: which class to run, its class path, the
// encoding of every text handed to the Java invocation interface, an optional Java version,
// launch arguments, the working directory and the options of the virtual machine.

#include <map>
#include <vector>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

// The key names, one function-local static each.
class CJreConfPropKeys {
public:
    static const opl::CStrW& GetMainClassKey();
    static const opl::CStrW& GetClassPathKey();
    static const opl::CStrW& GetJVMApiEncodingKey();
    static const opl::CStrW& GetJreVersionKey();
    static const opl::CStrW& GetLaunchArgsKey();
    static const opl::CStrW& GetCurrentDirKey();
    static const opl::CStrW& GetOptionKey();
    static const opl::CStrW& GetExpandOptionKey();
    static const opl::CStrW& GetJreLocationKey();
    static const opl::CStrW& GetNativeLibKey();
};

class CErrors {
public:
    enum ErrCode : unsigned long {
        kUnknown = 0,
        kNoError = 1,
        kMissingMandatory = 2,
        kInvalidApiEncoding = 3,
        kConversionFailed = 4,
        kNotSupportedOnOs = 5,
        kJreVersionNotFound = 6,
    };
    // A number outside the table gives the text of kUnknown.
    static const opl::CStrW& GetDesc(ErrCode code);
};

// One problem found in the file: the key it concerns (may be empty) and its error number.
struct JreCfgError {
    explicit JreCfgError(unsigned long code) : error(code) {}
    JreCfgError(const opl::CStrW& k, unsigned long code) : key(k), error(code) {}

    opl::CStrW key;
    unsigned long error;
};

using JreCfgMap = std::multimap<opl::CStrW, opl::CStrW>;

class FConfigChecker {
public:
    virtual ~FConfigChecker() = default;
    // True when the check passes; problems are appended when errors is given.
    virtual bool Check(JreCfgMap& map, std::vector<JreCfgError>* errors) = 0;
};

// The keys this platform does not support.
class CMacConfigChecker : public FConfigChecker {
public:
    bool Check(JreCfgMap& map, std::vector<JreCfgError>* errors) override;
};

// The mandatory keys, after the platform's check.
class CConfigChecker : public CMacConfigChecker {
public:
    bool Check(JreCfgMap& map, std::vector<JreCfgError>* errors) override;
};

class CJreConf {
public:
    enum EJvmApiEncoding { kAnsi = 0, kUtf8 = 1, kInvalid = 2 };

    static const char* const kClassPathOption;

    explicit CJreConf(const opl::CStrW& exeDir) : m_exeDir(exeDir) {}

    // Content problems fail with O_E_INVALID_DATA and one entry each in errors. A file that cannot
    // be opened fails with O_E_NOT_OPEN, "File must be opened." and the open's own cause;
    // anything but a regular file with O_E_BAD_TYPE.
    opl::RetCodeFull LoadConfig(const opl::CStrW& path, std::vector<JreCfgError>* errors);
    opl::RetCodeFull ProccessLoadedMap(JreCfgMap& map, std::vector<JreCfgError>* errors);

    static EJvmApiEncoding ParseJvmApiEncoding(const opl::CStrW& value);
    static opl::RetCodeFull EncodeStrForJavaApi(const opl::CStrW& text, EJvmApiEncoding encoding, opl::CStrA& out);
    // One line per error: "key : text" or the text alone.
    static void FormatSyntaxErrMsg(const std::vector<JreCfgError>& errors, opl::CStrW& text);

    // "-Djava.class.path=" with the class path first, then the configured options.
    opl::RetCodeFull GetOptions(std::vector<opl::CStrA>& out) const;
    const opl::CStrA& GetMainClass() const { return m_mainClass; }
    const opl::CStrW& GetCurrentDir() const { return m_currentDir; }
    const opl::CStrW& GetLaunchArgs() const { return m_launchArgs; }
    const opl::CStrW& GetJreVersion() const { return m_jreVersion; }
    void Clear();

private:
    // Converts value into out; a failed conversion becomes a list entry under entryKey.
    static opl::RetCodeFull EncodeValue(const opl::CStrW& value, EJvmApiEncoding encoding, const opl::CStrW& entryKey,
                                        opl::CStrA& out, std::vector<JreCfgError>* errors);
    opl::RetCodeFull TakeOptions(const JreCfgMap& map, EJvmApiEncoding encoding, std::vector<JreCfgError>* errors);

    opl::CStrW m_exeDir; // base of the paths of the keys this platform rejects
    opl::CStrA m_classPath;
    opl::CStrA m_mainClass;
    opl::CStrW m_currentDir;
    opl::CStrW m_launchArgs;
    opl::CStrW m_jreVersion;
    std::vector<opl::CStrA> m_options;
};
