// The native of com.olvane.client.filekit.SpecialFileOps.MacSpecialFileOps.

#include <jni.h>

#include "com.olvane.client.filekit/jni/common/Utils.h"
#include "com.olvane.client.filekit/jni/linux/FileOps.h"

// Both paths name files that already exist: a missing second path ends in a NativeRCException with
// the not-found code, and neither file changes.
extern "C" JNIEXPORT void JNICALL Java_com_olvane_client_filekit_SpecialFileOps_MacSpecialFileOps_exchangeDataN(
    JNIEnv* env, jobject, jstring path1, jstring path2)
{
    filekit::RunNative(env, [&](opl::RetCodeFull& rc) {
        // A path that is a symlink swaps the file it points to, and the link itself stays a link.
        rc = filekit::CFileOps::ExchangeData(filekit::PathArg(env, path1), filekit::PathArg(env, path2));
    });
}
