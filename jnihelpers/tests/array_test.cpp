/*
 * Tests the byte-array views over Java arrays: a read-only view that copies the elements out, and
 * a read-write view whose edits reach the Java array only when committed, on release, on
 * destruction or when it takes another array. The fixture's helpers build and read Java byte
 * arrays through raw JNI, so each check compares the view against what the JVM really holds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "jnihelpers/Array.h"
#include "jnihelpers/testkit/JvmFixture.h"

namespace {

using jnih::CByteArrayReadOnly;
using jnih::CByteArrayReadWrite;
using jnih::testkit::CJvmTest;
using opl::RetCodeFull;

class ArrayView : public CJvmTest {
protected:
    // Makes a Java byte[] holding exactly these bytes; an empty vector gives a zero-length array.
    jbyteArray JavaBytes(const std::vector<signed char>& bytes)
    {
        jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), bytes.data());
        return array;
    }
    std::vector<signed char> Bytes(jbyteArray array)
    {
        std::vector<signed char> bytes(static_cast<std::size_t>(env->GetArrayLength(array)));
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), bytes.data());
        return bytes;
    }
};

TEST_F(ArrayView, ReadOnlyCopiesAndNeverWritesBack)
{
    // An empty and a three-byte array go through the same steps, and each must read back unchanged
    // after its view is gone.
    for (const std::vector<signed char>& bytes : {std::vector<signed char>{}, std::vector<signed char>{1, -2, 3}}) {
        jbyteArray array = JavaBytes(bytes);
        {
            CByteArrayReadOnly view(env);
            ASSERT_TRUE(view.Init(array).Succeeded());
            EXPECT_EQ(view.Elements(), bytes);
        }
        EXPECT_EQ(Bytes(array), bytes);
    }
    CByteArrayReadOnly view(env);
    const RetCodeFull rc = view.Init(nullptr);
    EXPECT_EQ(rc, O_E_INVALID_PARAMETER);
    EXPECT_NE(std::wstring(rc.Dump()).find(L"array cannot be null"), std::wstring::npos);
    CByteArrayReadOnly noEnv(nullptr);
    // A view made without a JNIEnv refuses even a valid array.
    EXPECT_EQ(noEnv.Init(JavaBytes({1})), O_E_INVALID_PARAMETER);
    EXPECT_TRUE(view.Release().Succeeded());
}

TEST_F(ArrayView, ReadWriteCommitsWhenItLetsGo)
{
    jbyteArray made = nullptr;
    {
        CByteArrayReadWrite view(env);
        ASSERT_TRUE(view.NewArray(3).Succeeded());
        EXPECT_EQ(view.GetArray() != nullptr, true);
        // Two elements for a three-element array are refused, the dump giving both sizes; the
        // array keeps its three zeros, as the check below shows.
        const RetCodeFull wrong = view.SetElements(std::vector<signed char>{1, 2});
        EXPECT_EQ(wrong, O_E_UNEXPECTED_STATE);
        EXPECT_NE(std::wstring(wrong.Dump()).find(L"elements size differ, expected 3 but 2"), std::wstring::npos);
        ASSERT_TRUE(view.SetElements(std::vector<signed char>{7, 8, 9}).Succeeded());
        made = view.GetArray();
        EXPECT_EQ(Bytes(made), (std::vector<signed char>{0, 0, 0})); // nothing written before the commit
    }
    // Leaving the scope destroyed the view, which committed 7, 8, 9 into the array it made; the
    // local reference still works inside this test's frame.
    EXPECT_EQ(Bytes(made), (std::vector<signed char>{7, 8, 9}));

    // Taking another array commits the first one.
    jbyteArray first = JavaBytes({1, 1});
    jbyteArray second = JavaBytes({2, 2, 2});
    CByteArrayReadWrite view(env);
    ASSERT_TRUE(view.Init(first).Succeeded());
    ASSERT_TRUE(view.SetElements(std::vector<signed char>{5, 6}).Succeeded());
    ASSERT_TRUE(view.Init(second).Succeeded());
    EXPECT_EQ(Bytes(first), (std::vector<signed char>{5, 6}));
    EXPECT_EQ(view.Elements(), (std::vector<signed char>{2, 2, 2}));
    EXPECT_TRUE(view.Release().Succeeded());
    // After Release the view holds no array.
    EXPECT_EQ(view.GetArray(), nullptr);
}

TEST_F(ArrayView, CommitRefusesAnArrayOfAnotherLength)
{
    jbyteArray array = JavaBytes({1, 2, 3});
    std::vector<signed char> two{4, 5};
    // The static commit compares lengths before writing, so two elements into a three-element
    // array fail and leave 1, 2, 3 as they were.
    const RetCodeFull rc = jnih::CArrayReadWriteAllocT<jbyteArray, signed char>::ComitElements(env, array, two);
    EXPECT_EQ(rc, O_E_UNEXPECTED_STATE);
    EXPECT_NE(std::wstring(rc.Dump()).find(L"expected 3, current 2"), std::wstring::npos);
    EXPECT_EQ(Bytes(array), (std::vector<signed char>{1, 2, 3}));
}

} // namespace
