/*
 * Tests the JNI object wrappers: field access, method calls and cached ids of CObject, reads of
 * CVector, CThrowable, CJniHelper's native exception and CJniEnv's attaching of native threads.
 * Each failure case checks the returned code and lines of its dump, where every wrapper on the
 * failing path adds a Where entry, and then takes the Java exception the failure left pending,
 * since CJvmTest fails a test that ends with one.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "jnihelpers/JniHelpers.h"
#include "jnihelpers/Object.h"
#include "jnihelpers/Throwable.h"
#include "jnihelpers/testkit/JvmFixture.h"

namespace {

using jnih::CJniEnv;
using jnih::CJniHelper;
using jnih::CObject;
using jnih::CThrowable;
using jnih::CVector;
using jnih::testkit::CJvmTest;
using jnih::testkit::TakeException;
using opl::CSimpleSmartPtrT;
using opl::CStrW;
using opl::RetCodeFull;

// Copies exactly Length() wide characters, so the comparison does not rely on a terminator.
std::wstring Text(const CStrW& s)
{
    return std::wstring(s.Get(), s.Length());
}

// True when the return code's dump text contains the line anywhere.
bool DumpHas(const RetCodeFull& rc, const wchar_t* line)
{
    return std::wstring(rc.Dump()).find(line) != std::wstring::npos;
}

class ObjectTest : public CJvmTest {
protected:
    // Builds a jnihtest.Sample with its no-argument constructor; a failed creation is recorded as
    // a test failure and returns an invalid pointer.
    CSimpleSmartPtrT<CObject> NewSample()
    {
        CSimpleSmartPtrT<CObject> sample;
        EXPECT_TRUE(CObject::CreateNewInstance(sample, env, "jnihtest/Sample", "()V").Succeeded());
        return sample;
    }
};

TEST_F(ObjectTest, FieldsReadAndWritten)
{
    CSimpleSmartPtrT<CObject> sample = NewSample();
    ASSERT_TRUE(sample.IsValid());
    CStrW name;
    ASSERT_TRUE(sample->GetStringField("name", name).Succeeded());
    EXPECT_EQ(Text(name), L"sample");
    CStrW untouched(L"kept");
    // Reading the field nothing succeeds without writing the output, which keeps its old text.
    ASSERT_TRUE(sample->GetStringField("nothing", untouched).Succeeded());
    EXPECT_EQ(Text(untouched), L"kept");

    ASSERT_TRUE(sample->SetIntField("count", 41).Succeeded());
    // 1 << 40 needs more than 32 bits, so reading it back through raw GetLongField shows the full
    // 64-bit value was stored.
    ASSERT_TRUE(sample->SetLongField("total", 1LL << 40).Succeeded());
    int count = 0;
    ASSERT_TRUE(sample->GetIntField("count", count).Succeeded());
    EXPECT_EQ(count, 41);
    jfieldID totalId = nullptr;
    ASSERT_TRUE(sample->GetFieldID("total", "J", totalId).Succeeded());
    EXPECT_EQ(env->GetLongField(sample->Object(), totalId), 1LL << 40);

    jobject child = nullptr;
    // The field is declared as Object; GetClassName reports the runtime class of the value, in
    // dotted form.
    ASSERT_TRUE(sample->GetObjectField("child", "Ljava/lang/Object;", child).Succeeded());
    CObject childWrapper(env, child);
    CStrW className;
    ASSERT_TRUE(childWrapper.GetClassName(className).Succeeded());
    EXPECT_EQ(Text(className), L"java.lang.StringBuilder");
}

TEST_F(ObjectTest, FailedLookupsAndBadArguments)
{
    CSimpleSmartPtrT<CObject> sample = NewSample();
    int value = 0;
    // A missing field is O_E_NOT_FOUND with the name,signature key in the dump and both the lookup
    // and the getter as Where entries, and it leaves the JVM's NoSuchFieldError pending.
    RetCodeFull rc = sample->GetIntField("missing", value);
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_TRUE(DumpHas(rc, L"Can't find field missing,I"));
    EXPECT_TRUE(DumpHas(rc, L"Where: CObject::GetFieldID"));
    EXPECT_TRUE(DumpHas(rc, L"Where: CObject::GetIntField"));
    EXPECT_NE(TakeException(env).find("NoSuchFieldError"), std::string::npos);

    rc = sample->CallIntMethod("absent", "()I", &value);
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_TRUE(DumpHas(rc, L"Can't find method absent,()I"));
    EXPECT_NE(TakeException(env).find("NoSuchMethodError"), std::string::npos);

    // A null name or null signature is refused without leaving an exception pending, since none is
    // taken before the test ends.
    EXPECT_EQ(sample->GetIntField(nullptr, value), O_E_INVALID_PARAMETER);
    jobject child = nullptr;
    EXPECT_EQ(sample->GetObjectField("child", nullptr, child), O_E_INVALID_PARAMETER);
    // A default-constructed CObject has no env or object: setters report a bad parameter and
    // GetClassName a plain failure.
    CObject empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.SetIntField("count", 1), O_E_INVALID_PARAMETER);
    CStrW name;
    EXPECT_EQ(empty.GetClassName(name), O_E_FAILURE);
    // Attach with a null class and object is refused with this message.
    rc = empty.Attach(env, nullptr, nullptr);
    EXPECT_TRUE(DumpHas(rc, L"All parameters must be valid."));
    CObject fromNull(env, nullptr);
    EXPECT_FALSE(fromNull.IsValid());
}

// A cached id is served without a JNI call: were one made, it would run with the exception
// pending and -Xcheck:jni would print a warning, which fails the test.
TEST_F(ObjectTest, IdsAreCachedByNameAndSignature)
{
    CSimpleSmartPtrT<CObject> sample = NewSample();
    jfieldID countId = nullptr;
    jmethodID pickInt = nullptr;
    jmethodID pickString = nullptr;
    // One name with two signatures gives two different ids, so the cache key has to include the
    // signature.
    ASSERT_TRUE(sample->GetFieldID("count", "I", countId).Succeeded());
    ASSERT_TRUE(sample->GetMethodID("pick", "(I)I", pickInt).Succeeded());
    ASSERT_TRUE(sample->GetMethodID("pick", "(Ljava/lang/String;)I", pickString).Succeeded());
    EXPECT_NE(pickInt, pickString);

    env->ThrowNew(env->FindClass("java/lang/RuntimeException"), "pending on purpose");
    jfieldID again = nullptr;
    jmethodID pickAgain = nullptr;
    // Both lookups succeed while the exception is still pending, and it is taken only after them.
    EXPECT_TRUE(sample->GetFieldID("count", "I", again).Succeeded());
    EXPECT_TRUE(sample->GetMethodID("pick", "(Ljava/lang/String;)I", pickAgain).Succeeded());
    EXPECT_EQ(again, countId);
    EXPECT_EQ(pickAgain, pickString);
    EXPECT_NE(TakeException(env).find("pending on purpose"), std::string::npos);

    // Another signature is another key: a new lookup, which fails for a field of another type.
    jfieldID wrongType = nullptr;
    EXPECT_EQ(sample->GetFieldID("count", "J", wrongType), O_E_NOT_FOUND);
    EXPECT_NE(TakeException(env).find("NoSuchFieldError"), std::string::npos);

    (void)sample->Detach(); // emptied caches go with it
    // After Detach the wrapper has no object, so even a once-cached id is refused.
    EXPECT_EQ(sample->GetFieldID("count", "I", again), O_E_INVALID_PARAMETER);
}

TEST_F(ObjectTest, MethodCalls)
{
    CSimpleSmartPtrT<CObject> sample = NewSample();
    int twice = 0;
    // Arguments follow the output pointer and must match the signature, here one int for (I)I.
    ASSERT_TRUE(sample->CallIntMethod("twice", "(I)I", &twice, static_cast<jint>(21)).Succeeded());
    EXPECT_EQ(twice, 42);
    CStrW greeting;
    // The text holds a non-ASCII character and one outside the Basic Multilingual Plane, which
    // takes two UTF-16 units in the Java string, so both conversions must carry it through
    // unchanged.
    jstring who = CJniHelper::CStrW2JString(env, CStrW(L"w\u00f6rld \U0001F600"));
    ASSERT_TRUE(
        sample->CallStringMethod("greet", "(Ljava/lang/String;)Ljava/lang/String;", &greeting, who).Succeeded());
    EXPECT_EQ(Text(greeting), L"hello w\u00f6rld \U0001F600");
    CStrW kept(L"kept");
    // A call that succeeds without giving text leaves the output as it was.
    ASSERT_TRUE(sample->CallStringMethod("none", "()Ljava/lang/String;", &kept).Succeeded());
    EXPECT_EQ(Text(kept), L"kept");
    int overload = 0;
    ASSERT_TRUE(sample->CallIntMethod("pick", "(Ljava/lang/String;)I", &overload, who).Succeeded());
    // The String overload of pick is chosen by its signature and returns 2, not the int overload's
    // result.
    EXPECT_EQ(overload, 2);
    // A null output pointer is refused.
    EXPECT_EQ(sample->CallIntMethod("twice", "(I)I", nullptr, 1), O_E_INVALID_PARAMETER);
}

TEST_F(ObjectTest, ThrowingMethodFailsAndLeavesItsExceptionPending)
{
    CSimpleSmartPtrT<CObject> sample = NewSample();
    int value = 5;
    // The Java method throws: the call is O_E_FAILURE, the output keeps 5 and the
    // IllegalStateException stays pending for the caller to take.
    const RetCodeFull rc = sample->CallIntMethod("fail", "()I", &value);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_TRUE(DumpHas(rc, L"Java exception pending"));
    EXPECT_TRUE(DumpHas(rc, L"Where: CObject::CallIntMethod"));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(TakeException(env), "java.lang.IllegalStateException: boom");
}

TEST_F(ObjectTest, CreateNewInstanceFailures)
{
    CSimpleSmartPtrT<CObject> out;
    // A null constructor signature is O_E_NULL_POINTER, the dump naming all three parameters that
    // must not be null.
    RetCodeFull rc = CObject::CreateNewInstance(out, env, "jnihtest/Sample", nullptr);
    EXPECT_EQ(rc, O_E_NULL_POINTER);
    EXPECT_TRUE(DumpHas(rc, L"parameters pEnv, className, ctorSig cannot be null"));
    rc = CObject::CreateNewInstance(out, env, "jnihtest/NoSuchClass", "()V");
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_TRUE(DumpHas(rc, L"Class jnihtest/NoSuchClass not found."));
    EXPECT_NE(TakeException(env).find("NoClassDefFoundError"), std::string::npos);
    // Sample has no (I)V constructor, so the class is found but the <init> lookup fails.
    rc = CObject::CreateNewInstance(out, env, "jnihtest/Sample", "(I)V", 1);
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_TRUE(DumpHas(rc, L"Can't get method id: <init>"));
    EXPECT_NE(TakeException(env).find("NoSuchMethodError"), std::string::npos);
    // None of the three failures filled the output pointer.
    EXPECT_FALSE(out.IsValid());
}

TEST_F(ObjectTest, VectorReads)
{
    CSimpleSmartPtrT<CObject> made;
    ASSERT_TRUE(CObject::CreateNewInstance(made, env, "java/util/Vector", "()V").Succeeded());
    // Detach takes the object out of made, which is left without one, and CVector wraps it.
    CVector vector(env, made->Detach());
    int size = -1;
    ASSERT_TRUE(vector.GetSize(size).Succeeded());
    EXPECT_EQ(size, 0);
    // Elements are added through raw JNI, so only the wrapper's GetSize and GetElementAt are under
    // test.
    jmethodID add = env->GetMethodID(vector.Class(), "add", "(Ljava/lang/Object;)Z");
    for (const wchar_t* item : {L"one", L"two"}) {
        jstring s = CJniHelper::CStrW2JString(env, CStrW(item));
        env->CallBooleanMethod(vector.Object(), add, s);
        ASSERT_FALSE(env->ExceptionCheck());
        // Each temporary string is deleted in the loop so that local references do not pile up.
        env->DeleteLocalRef(s);
    }
    ASSERT_TRUE(vector.GetSize(size).Succeeded());
    EXPECT_EQ(size, 2);
    jobject element = nullptr;
    ASSERT_TRUE(vector.GetElementAt(1, element).Succeeded());
    EXPECT_EQ(Text(CJniHelper::JString2CStrW(env, static_cast<jstring>(element))), L"two");

    // Index 2 of a two-element Vector makes elementAt throw ArrayIndexOutOfBoundsException; the
    // wrapper reports O_E_FAILURE and leaves the exception pending.
    const RetCodeFull rc = vector.GetElementAt(2, element);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_TRUE(DumpHas(rc, L"Where: CVector::GetElementAt"));
    EXPECT_NE(TakeException(env).find("ArrayIndexOutOfBoundsException"), std::string::npos);
}

TEST_F(ObjectTest, ThrowableWrapper)
{
    // With nothing pending, and with no env at all, ExceptionOccurred gives no wrapper.
    EXPECT_EQ(CThrowable::ExceptionOccurred(env), nullptr);
    EXPECT_EQ(CThrowable::ExceptionOccurred(nullptr), nullptr);

    env->ThrowNew(env->FindClass("java/lang/IllegalArgumentException"), "named");
    CSimpleSmartPtrT<CThrowable> pending(CThrowable::ExceptionOccurred(env));
    ASSERT_TRUE(pending.IsValid());
    CStrW description;
    ASSERT_TRUE(pending->GetDescription(description).Succeeded());
    // GetDescription gives only the class name, while TakeException's toString text adds the
    // message.
    EXPECT_EQ(Text(description), L"java.lang.IllegalArgumentException");
    EXPECT_EQ(TakeException(env), "java.lang.IllegalArgumentException: named");

    CThrowable empty;
    // Throw on an empty CThrowable fails with two dump lines and puts nothing into the JVM.
    const RetCodeFull rc = empty.Throw();
    EXPECT_EQ(rc, O_E_NULL_POINTER);
    EXPECT_TRUE(DumpHas(rc, L"m_pEnv cannot be null"));
    EXPECT_TRUE(DumpHas(rc, L"Exception is not initialized."));
    EXPECT_FALSE(env->ExceptionCheck());

    CSimpleSmartPtrT<CThrowable> made;
    jstring message = CJniHelper::CStrW2JString(env, CStrW(L"made"));
    // NativeFailure's (long, String) constructor, here with code 9 and the message made.
    ASSERT_TRUE(CThrowable::CreateNewInstance(made, env, "jnihtest/NativeFailure", "(JLjava/lang/String;)V",
                                              static_cast<jlong>(9), message)
                    .Succeeded());
    ASSERT_TRUE(made->Throw().Succeeded());
    EXPECT_EQ(TakeException(env), "jnihtest.NativeFailure: made");
}

TEST_F(ObjectTest, LibraryExceptionReplacesAPendingOne)
{
    env->ThrowNew(env->FindClass("java/lang/RuntimeException"), "earlier");
    // Thrown while another exception is pending; the code field below shows the pending one was
    // replaced.
    ASSERT_TRUE(
        CJniHelper::TrowJavaNativeException(env, "jnihtest/NativeFailure", 0x100C, L"lost \U0001F600").Succeeded());
    // The thrown object is kept as a local reference and cleared so the field reads below run with
    // nothing pending, then thrown again for TakeException.
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass cls = env->GetObjectClass(thrown);
    // 0x100C is the code passed above, read back from the long field code.
    EXPECT_EQ(env->GetLongField(thrown, env->GetFieldID(cls, "code", "J")), 0x100C);
    EXPECT_EQ(TakeException(env), "");
    env->Throw(thrown);
    // TakeException returns bytes, so the wide character passed above appears here in its
    // multibyte encoding.
    EXPECT_EQ(TakeException(env), "jnihtest.NativeFailure: lost \xF0\x9F\x98\x80");

    // java.lang.Object has no constructor taking a code and a message, so the lookup fails and
    // NoSuchMethodError is left pending.
    RetCodeFull rc = CJniHelper::TrowJavaNativeException(env, "java/lang/Object", 1, L"x");
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_TRUE(DumpHas(rc, L"Constructor of java/lang/Object(int, String) not found."));
    EXPECT_NE(TakeException(env).find("NoSuchMethodError"), std::string::npos);
    // A missing class fails the same way, even with a null jstring message.
    rc = CJniHelper::TrowJavaNativeException(env, "jnihtest/Missing", 1, static_cast<jstring>(nullptr));
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_NE(TakeException(env).find("NoClassDefFoundError"), std::string::npos);
    // A null class name is refused without a pending exception.
    EXPECT_EQ(CJniHelper::TrowJavaNativeException(env, nullptr, 1, L"x"), O_E_INVALID_PARAMETER);
}

// A native thread attached as a daemon, for one scope or for the rest of its life; a thread
// attached already stays as it is.
TEST_F(ObjectTest, DaemonAttachForTheScopeOrForGood)
{
    // what names the case in failure traces, keep calls KeepAttached before the scope ends, and
    // daemon is the expected Thread.isDaemon().
    struct SCase {
        const char* what;
        CJniEnv::EAttach how;
        bool keep;
        bool daemon;
    };
    const SCase cases[] = {
        {"for the scope", CJniEnv::kAttach, false, false},
        {"as a daemon for the scope", CJniEnv::kAttachAsDaemon, false, true},
        {"as a daemon for good", CJniEnv::kAttachAsDaemon, true, true},
    };
    JavaVM* vm = jnih::testkit::Jvm();
    // Asks Thread.currentThread().isDaemon() through the given env; the ExceptionCheck calls are
    // there because -Xcheck:jni warns when a call that may throw goes unchecked, and such a
    // warning fails the test.
    const auto isDaemon = [](JNIEnv* threadEnv) {
        jclass thread = threadEnv->FindClass("java/lang/Thread");
        jobject current = threadEnv->CallStaticObjectMethod(
            thread, threadEnv->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;"));
        (void)threadEnv->ExceptionCheck();
        const bool daemon = threadEnv->CallBooleanMethod(current, threadEnv->GetMethodID(thread, "isDaemon", "()Z"));
        (void)threadEnv->ExceptionCheck();
        threadEnv->DeleteLocalRef(current);
        threadEnv->DeleteLocalRef(thread);
        return daemon;
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        RetCodeFull first;
        // second starts as a failure and changes only if a second scope runs, which happens only
        // on a thread still attached.
        RetCodeFull second(O_E_FAILURE);
        // daemon starts opposite to the expected value, so a thread that never got to ask fails
        // the comparison.
        bool daemon = !c.daemon;
        jint afterScope = JNI_OK;
        std::thread native([&] {
            {
                CJniEnv scope;
                // A new std::thread is not attached, so a successful InitializeThread attaches it
                // and returns O_S_FALSE.
                first = scope.InitializeThread(vm, c.how);
                if (first.Succeeded())
                    daemon = isDaemon(scope.Env());
                if (c.keep)
                    scope.KeepAttached();
            }
            JNIEnv* none = nullptr;
            // Shows whether leaving the scope detached the thread: JNI_EDETACHED unless
            // KeepAttached was called.
            afterScope = vm->GetEnv(reinterpret_cast<void**>(&none), JNI_VERSION_1_4);
            if (afterScope == JNI_OK) {
                {
                    CJniEnv again;
                    // The kept thread is attached already, so this scope returns O_S_OK and must
                    // leave it attached, which the second GetEnv checks.
                    second = again.InitializeThread(vm, c.how);
                }
                afterScope = vm->GetEnv(reinterpret_cast<void**>(&none), JNI_VERSION_1_4);
                // The kept thread is detached by hand before it ends, since no scope will detach
                // it.
                vm->DetachCurrentThread();
            }
        });
        native.join();
        EXPECT_EQ(first, O_S_FALSE);
        EXPECT_EQ(daemon, c.daemon);
        EXPECT_EQ(afterScope, c.keep ? JNI_OK : JNI_EDETACHED);
        EXPECT_EQ(second, c.keep ? O_S_OK : O_E_FAILURE); // a second scope runs only on a kept thread
    }
}

TEST_F(ObjectTest, ThreadAttachAndDetach)
{
    {
        CJniEnv scope;
        // The test thread is attached already, so the scope reports O_S_OK, attaches nothing and
        // leaves the thread attached on exit.
        EXPECT_EQ(scope.InitializeThread(jnih::testkit::Jvm()), O_S_OK);
        EXPECT_FALSE(scope.AttachedHere());
    }
    JNIEnv* stillHere = nullptr;
    EXPECT_EQ(jnih::testkit::Jvm()->GetEnv(reinterpret_cast<void**>(&stillHere), JNI_VERSION_1_4), JNI_OK);

    RetCodeFull inThread;
    int twice = 0;
    jint afterScope = JNI_OK;
    std::thread native([&] {
        {
            CJniEnv scope;
            inThread = scope.InitializeThread(jnih::testkit::Jvm());
            if (inThread.Succeeded()) {
                CSimpleSmartPtrT<CObject> sample;
                // Integer.hashCode of 7 is 7, which shows the call went through the env the scope
                // attached.
                if (CObject::CreateNewInstance(sample, scope.Env(), "java/lang/Integer", "(I)V", 7).Succeeded())
                    (void)sample->CallIntMethod("hashCode", "()I", &twice);
            }
        }
        JNIEnv* none = nullptr;
        afterScope = jnih::testkit::Jvm()->GetEnv(reinterpret_cast<void**>(&none), JNI_VERSION_1_4);
    });
    native.join();
    EXPECT_EQ(inThread, O_S_FALSE);
    EXPECT_EQ(twice, 7);
    // The scope detached the thread it had attached, before the thread ended.
    EXPECT_EQ(afterScope, JNI_EDETACHED);

    CJniEnv noVm;
    // A null VM fails with JNI_EINVAL carried as the system number.
    const RetCodeFull rc = noVm.InitializeThread(nullptr);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_EQ(rc.SysNum(), JNI_EINVAL);
    EXPECT_TRUE(DumpHas(rc, L"Invalid JVM arg."));
}

} // namespace
