// A JNI library that changes and restores the SIGPIPE disposition, as a careless library would.
#include <jni.h>

#include <csignal>

namespace {
struct sigaction g_saved;
} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_kittest_SignalChange_ignoreSigpipe(JNIEnv*, jclass)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &g_saved);
}

JNIEXPORT void JNICALL Java_kittest_SignalChange_restoreSigpipe(JNIEnv*, jclass)
{
    ::sigaction(SIGPIPE, &g_saved, nullptr);
}

} // extern "C"
