#pragma once
// The smart pointer of every counted object. A word below 0x10000 is no object, which lets
// the instance over CErrInfo keep a plain 16-bit result code in the same word.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace opl {

class CErrInfo;

template <class T>
class CStdPtrValidatorT {
public:
    static bool IsValid(const T* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer) >= 0x10000; }
};

template <class T, template <class> class Validator = CStdPtrValidatorT>
class CSimpleSmartPtrT {
public:
    CSimpleSmartPtrT() noexcept = default;
    CSimpleSmartPtrT(T* pointer) noexcept : m_word(pointer) { SafeAddRef(); }
    CSimpleSmartPtrT(const CSimpleSmartPtrT& other) noexcept : m_word(other.m_word) { SafeAddRef(); }
    // Holds a result code, not an object: no count is touched.
    explicit CSimpleSmartPtrT(unsigned short code) noexcept requires std::is_same_v<std::remove_cv_t<T>, CErrInfo>
        : m_word(reinterpret_cast<T*>(static_cast<uintptr_t>(code)))
    {
    }
    ~CSimpleSmartPtrT() { Release(); }

    CSimpleSmartPtrT& operator=(T* pointer) noexcept
    {
        Set(pointer);
        return *this;
    }
    CSimpleSmartPtrT& operator=(const CSimpleSmartPtrT& other) noexcept
    {
        Set(other.m_word);
        return *this;
    }
    // Moves the reference; a move onto itself is treated as a move out of it (the pointer ends empty).
    CSimpleSmartPtrT& operator<<=(CSimpleSmartPtrT& other) noexcept
    {
        MoveFrom(other);
        return *this;
    }

    void Release() noexcept { Attach(nullptr); }

    // Takes over a reference the caller owns; no AddRef.
    void Attach(T* pointer) noexcept
    {
        SafeRelease();
        m_word = pointer;
    }

    // The new object gains its reference before the old one loses its own, so an object
    // that only the old one keeps alive survives.
    void Set(T* pointer) noexcept
    {
        if (pointer == m_word) {
            return;
        }
        if (stIsValid(pointer)) {
            pointer->AddRef();
        }
        Attach(pointer);
    }

    void MoveFrom(CSimpleSmartPtrT& other) noexcept
    {
        T* moved = other.m_word;
        Attach(moved);
        other.m_word = nullptr;
    }

    void SafeAddRef() noexcept
    {
        if (IsValid()) {
            m_word->AddRef();
        }
    }
    void SafeRelease() noexcept
    {
        if (IsValid()) {
            m_word->Release();
        }
    }

    bool IsValid() const noexcept { return stIsValid(m_word); }
    static bool stIsValid(const T* pointer) noexcept { return Validator<T>::IsValid(pointer); }
    bool IsNull() const noexcept { return m_word == nullptr; }

    T* operator->() const noexcept { return m_word; }
    operator T*() const noexcept { return m_word; }

    bool operator==(const CSimpleSmartPtrT& other) const noexcept { return m_word == other.m_word; }
    template <class U>
    requires std::is_convertible_v<U*, const T*>
    bool operator==(U* pointer) const noexcept { return m_word == pointer; }
    bool operator==(std::nullptr_t) const noexcept { return m_word == nullptr; }

    unsigned short GetValue() const noexcept requires std::is_same_v<std::remove_cv_t<T>, CErrInfo>
    {
        return static_cast<unsigned short>(reinterpret_cast<uintptr_t>(m_word) & 0xFFFF);
    }
    void SetValue(unsigned short code) noexcept requires std::is_same_v<std::remove_cv_t<T>, CErrInfo>
    {
        SafeRelease();
        m_word = reinterpret_cast<T*>(static_cast<uintptr_t>(code));
    }

private:
    T* m_word = nullptr;
};

} // namespace opl
