#pragma once
// A wrapper of a Java throwable: taken from the pending exception, described and thrown.

#include <jni.h>

#include "jnihelpers/Object.h"

namespace jnih {

class CThrowable : public CObject {
public:
    CThrowable() = default;
    CThrowable(JNIEnv* env, jthrowable throwable) : CObject(env, throwable) {}
    ~CThrowable() override;

    // The pending exception in a new wrapper (count 0), or null when none is pending or env is
    // null. The exception stays pending.
    static CThrowable* ExceptionOccurred(JNIEnv* env);

    // The throwable's Java class name.
    opl::RetCodeFull GetDescription(opl::CStrW& text);
    opl::RetCodeFull Throw();
};

} // namespace jnih
