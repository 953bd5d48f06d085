/*
 * Gives native code a copy of a Java primitive array's elements. CArrayT keeps the JNIEnv, the
 * array reference and the copy. Its Alloc policy does the reading and the writing back, and
 * CArrayMethodProvider supplies the JNI functions for each array type. Writing back happens when
 * Init replaces the array, on Release and in the destructor. The read-only policy writes nothing
 * back, and the members that change or expose the array exist only when Alloc::kWritable is true.
 * Only jbyteArray has a provider.
 */
#pragma once
// Copied views of Java primitive arrays: the elements live in a std::vector; a read-write view
// writes them back into the Java array when it lets go of it. Java memory is never pinned.

#include <jni.h>

#include <climits>
#include <new>
#include <vector>

#include "opl/errinfo/RetCode.h"

namespace jnih {

// Declared but never defined, so an array type without a specialization fails to compile instead
// of picking some default.
template <class ArrayType>
struct CArrayMethodProvider;

template <>
struct CArrayMethodProvider<jbyteArray> {
    // Each function returns a raw entry of the JNI function table, so callers pass env again as
    // the first argument.
    static auto GetCopyFunction(JNIEnv* env) { return env->functions->GetByteArrayRegion; }
    static auto NewArrayFunction(JNIEnv* env) { return env->functions->NewByteArray; }
    static auto SetElementsFunction(JNIEnv* env) { return env->functions->SetByteArrayRegion; }
};

// Read-only policy: the copy is taken once and never written back.
template <class ArrayType, class ElementType>
class CArrayReadOnlyAllocT {
public:
    using TMethods = CArrayMethodProvider<ArrayType>;
    static constexpr bool kWritable = false;

    static opl::RetCodeFull GetElements(JNIEnv* env, ArrayType array, std::vector<ElementType>& elements)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayReadOnlyAllocT::GetElements", rc);
        if (env == nullptr)
            return rc.Set(O_E_INVALID_PARAMETER).AddInfo("pEnv cannot be null");
        // The caller passes a non-null array; Init checks this before calling.
        const jsize length = env->GetArrayLength(array);
        try {
            // The vector is sized first so the region copy below has room for exactly length
            // elements.
            elements.assign(static_cast<std::size_t>(length), ElementType());
        } catch (const std::bad_alloc&) {
            return rc = O_E_NOT_ENOUGH_MEMORY;
        }
        // An empty array skips the copy, because data() of an empty vector may be null.
        if (length > 0)
            TMethods::GetCopyFunction(env)(env, array, 0, length, elements.data());
        return rc;
    }

    // Nothing to write back, so this always returns a default, successful result.
    static opl::RetCodeFull ComitElements(JNIEnv* /*env*/, ArrayType /*array*/,
                                          const std::vector<ElementType>& /*elements*/)
    {
        return opl::RetCodeFull();
    }
};

template <class ArrayType, class ElementType>
class CArrayReadWriteAllocT {
public:
    using TMethods = CArrayMethodProvider<ArrayType>;
    static constexpr bool kWritable = true;

    static opl::RetCodeFull GetElements(JNIEnv* env, ArrayType array, std::vector<ElementType>& elements)
    {
        return CArrayReadOnlyAllocT<ArrayType, ElementType>::GetElements(env, array, elements);
    }

    // CArrayT::NewArray has already checked that length fits in an int, and array is written only
    // on success.
    static opl::RetCodeFull NewArray(JNIEnv* env, int length, ArrayType& array)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayReadWriteAllocT::NewArray", rc);
        if (env == nullptr)
            return rc.Set(O_E_INVALID_PARAMETER).AddInfo("pEnv cannot be null");
        ArrayType made = TMethods::NewArrayFunction(env)(env, length);
        // A null result from the JNI allocator means the Java array was not created, and the
        // failure is reported here.
        if (made == nullptr)
            return rc.Set(O_E_FAILURE).AddInfo("Creating new array failed.");
        array = made;
        return rc;
    }

    static opl::RetCodeFull ComitElements(JNIEnv* env, ArrayType array, const std::vector<ElementType>& elements)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayReadWriteAllocT::ComitElements", rc);
        if (env == nullptr)
            return rc.Set(O_E_INVALID_PARAMETER).AddInfo("pEnv cannot be null");
        const jsize length = env->GetArrayLength(array);
        // A count mismatch writes nothing. For example, a Java array of 4 with 3 held elements
        // gives O_E_UNEXPECTED_STATE with "expected 4, current 3".
        if (static_cast<std::size_t>(length) != elements.size())
            return rc.Set(O_E_UNEXPECTED_STATE)
                .AddInfo("Elements cannot be commited, because number of elements differ, expected %d, current %d",
                         static_cast<int>(length), static_cast<int>(elements.size()));
        if (length > 0)
            TMethods::SetElementsFunction(env)(env, array, 0, length, elements.data());
        return rc;
    }
};

template <class ArrayType, class ElementType, class Alloc>
class CArrayT {
public:
    explicit CArrayT(JNIEnv* env) noexcept : m_pEnv(env) {}
    // Writes back through Release and discards the result, so a failed commit at destruction goes
    // unseen. Call Release first to check it.
    virtual ~CArrayT() { (void)Release(); }
    CArrayT(const CArrayT&) = delete;
    CArrayT& operator=(const CArrayT&) = delete;

    // Commits the array held so far, then copies the new one's elements.
    opl::RetCodeFull Init(ArrayType array)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayT::Init", rc);
        // The previous array is committed before anything else. If that fails, the old array and
        // its elements stay held and the new array is not read.
        rc = ComitElements();
        if (rc.Failed())
            return rc;
        // Checked after the commit, so a null argument still commits and keeps the old array.
        if (array == nullptr)
            return rc.Set(O_E_INVALID_PARAMETER).AddInfo("array cannot be null");
        std::vector<ElementType> elements;
        // Reads into a local vector and swaps it in only on success, so a failed read leaves the
        // previous view whole.
        rc = Alloc::GetElements(m_pEnv, array, elements);
        if (rc.Succeeded()) {
            m_elements.swap(elements);
            m_array = array;
        }
        return rc;
    }

    const std::vector<ElementType>& Elements() const noexcept { return m_elements; }

    opl::RetCodeFull ComitElements()
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayT::ComitElements", rc);
        // With no array held this is a successful no-op.
        if (m_array != nullptr)
            rc = Alloc::ComitElements(m_pEnv, m_array, m_elements);
        return rc;
    }

    // Commits, then drops the array and the elements whatever the commit gave.
    opl::RetCodeFull Release()
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayT::Release", rc);
        // The commit's result is returned, but the view is emptied even when the commit failed.
        rc = ComitElements();
        m_array = nullptr;
        m_elements.clear();
        return rc;
    }

    // A new Java array of the given length, held by the view with as many zero elements.
    opl::RetCodeFull NewArray(unsigned long length) requires Alloc::kWritable
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayT::NewArray", rc);
        (void)ComitElements();
        if (length > static_cast<unsigned long>(INT_MAX))
            return rc.Set(O_E_INVALID_PARAMETER).AddInfo("length %lu is too large for a Java array", length);
        ArrayType array = nullptr;
        rc = Alloc::NewArray(m_pEnv, static_cast<int>(length), array);
        if (rc.Failed())
            return rc;
        rc = ComitElements();
        if (rc.Failed())
            return rc;
        // A new Java array holds zeros: there is nothing to copy out of it.
        try {
            // If this allocation fails, the view ends up empty and holding no array, even though
            // the Java array was created.
            m_elements.assign(length, ElementType());
        } catch (const std::bad_alloc&) {
            m_elements.clear();
            m_array = nullptr;
            return rc = O_E_NOT_ENOUGH_MEMORY;
        }
        m_array = array;
        return rc;
    }

    // The given elements replace the view's; the counts must match.
    opl::RetCodeFull SetElements(const std::vector<ElementType>& elements) requires Alloc::kWritable
    {
        return SetElements(std::vector<ElementType>(elements));
    }
    // The same, taking the vector's buffer instead of copying it.
    opl::RetCodeFull SetElements(std::vector<ElementType>&& elements) requires Alloc::kWritable
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayT::SetElements", rc);
        if (elements.size() != m_elements.size())
            return rc.Set(O_E_UNEXPECTED_STATE)
                .AddInfo("elements size differ, expected %d but %d", static_cast<int>(m_elements.size()),
                         static_cast<int>(elements.size()));
        m_elements.swap(elements);
        return rc;
    }

    // Release only forgets this reference and never deletes it.
    ArrayType GetArray() const noexcept requires Alloc::kWritable { return m_array; }

protected:
    // JNIEnv is per thread, so a view must be used and destroyed on the thread whose env it was
    // given.
    JNIEnv* m_pEnv;
    std::vector<ElementType> m_elements;
    // Null means nothing is held, and every commit then succeeds without touching Java.
    ArrayType m_array = nullptr;
};

using CByteArrayReadOnly = CArrayT<jbyteArray, signed char, CArrayReadOnlyAllocT<jbyteArray, signed char>>;
using CByteArrayReadWrite = CArrayT<jbyteArray, signed char, CArrayReadWriteAllocT<jbyteArray, signed char>>;

} // namespace jnih
