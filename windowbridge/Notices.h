#pragma once
// The application listener: the Java object that receives the eight application notices.

#include <jni.h>

namespace windowbridge {

// Makes listener the one receiver of the notices (a later call replaces it) and starts the
// notices. When no global reference can be made (a null listener among others), the line
// "Cannot create OTSApplicationDelegate. No memory available" is logged and the previous
// listener stays.
void RegisterListener(JNIEnv* env, jobject listener);

} // namespace windowbridge
