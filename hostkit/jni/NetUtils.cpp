// Natives of com.olvane.client.utils.net.NetUtils: the IP-address change monitor and canonical
// host names. Failures raise ClientUtilsNativeException.
#include <jni.h>

#include "hostkit/jni/HostKitSupport.h"
#include "jnihelpers/JniHelpers.h"
#include "opl/system/utils/ConvHost.h"
#include "opl/system/utils/NetUtils.h"

using opl::RetCodeFull;

extern "C" {

// Answers true when the wait succeeds, and false without an exception when it ends with
// O_E_WAIT_TIMEOUT or O_E_TIMEOUT. Any other failure throws and also returns false.
JNIEXPORT jboolean JNICALL Java_com_olvane_client_utils_net_NetUtils_waitForIpAddressChangeN(JNIEnv* env, jclass,
                                                                                             jint milliseconds)
{
    RetCodeFull rc;
    {
        // The frame lives in the inner block, so it has ended before rc is read and turned into an
        // exception.
        opl::CErrorPolicyStackFuncNamesOnly frame("Java_com_olvane_client_utils_net_NetUtils_waitForIpAddressChangeN",
                                                  rc);
        // A negative Java value maps to the largest unsigned limit: -1 gives 0xFFFFFFFF, while 500
        // stays 500.
        const unsigned int limit = milliseconds < 0 ? 0xFFFFFFFFu : static_cast<unsigned int>(milliseconds);
        hostkit::Guarded(rc, [&] {
            rc = opl::net::CNetUtils::WaitForIpAddressChange(limit);
        });
    }
    if (rc.Succeeded())
        return JNI_TRUE;
    // A timeout is an expected result, so it is not reported as an error.
    if (rc != O_E_WAIT_TIMEOUT && rc != O_E_TIMEOUT)
        ThrowOplRetCodeAsNativeException(env, rc);
    return JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_olvane_client_utils_net_NetUtils_getIpAddressChangeCountN(JNIEnv* env, jclass)
{
    RetCodeFull rc;
    int count = 0;
    {
        opl::CErrorPolicyStackFuncNamesOnly frame("Java_com_olvane_client_utils_net_NetUtils_getIpAddressChangeCountN",
                                                  rc);
        hostkit::Guarded(rc, [&] {
            rc = opl::net::CNetUtils::GetIpAddressChangeCount(&count);
        });
    }
    if (rc.Succeeded())
        return count;
    ThrowOplRetCodeAsNativeException(env, rc);
    // This value only matters if no exception is pending; a Java caller that gets an exception
    // never sees it.
    return 0;
}

JNIEXPORT jstring JNICALL Java_com_olvane_client_utils_net_NetUtils_getCanonicalNameN(JNIEnv* env, jclass, jstring host)
{
    RetCodeFull rc;
    opl::CStrW canonical;
    {
        opl::CErrorPolicyStackFuncNamesOnly frame("Java_com_olvane_client_utils_net_NetUtils_getCanonicalNameN", rc);
        hostkit::Guarded(rc, [&] {
            // A null string is refused before any conversion or lookup runs.
            if (host == nullptr) {
                rc.Set(O_E_INVALID_PARAMETER).AddInfo("The host name is null");
                return;
            }
            // The lookup's C string would cut a host name at a U+0000.
            opl::CStrW name;
            rc = jnih::CJniHelper::JString2CStrW(env, host, name, "The host name");
            // If the conversion fails, its rc is kept and the lookup is skipped.
            if (rc.Succeeded())
                rc = opl::CConvHost::GetPrimaryHostNameW(name, canonical);
        });
    }
    if (rc.Succeeded())
        return jnih::CJniHelper::CStrW2JString(env, canonical);
    ThrowOplRetCodeAsNativeException(env, rc);
    return nullptr;
}

} // extern "C"
