#pragma once

#include <cstddef>

namespace opl {

// A read-only view of a constant array: first element and count. It owns nothing,
// so the array must outlive the view (translation tables are function-local statics).
template <class T>
class CStaticVectorT {
public:
    constexpr CStaticVectorT(const T* first, std::size_t count) noexcept : m_first(first), m_count(count) {}

    constexpr std::size_t Size() const noexcept { return m_count; }
    constexpr const T& operator[](std::size_t i) const noexcept { return m_first[i]; }
    constexpr const T* begin() const noexcept { return m_first; }
    constexpr const T* end() const noexcept { return m_first + m_count; }

private:
    const T* m_first;
    std::size_t m_count;
};

template <class T>
constexpr CStaticVectorT<T> MakeStaticVectorT(const T* first, std::size_t count) noexcept
{
    return CStaticVectorT<T>(first, count);
}

template <class T, std::size_t N>
constexpr CStaticVectorT<T> MakeStaticVectorT(const T (&rows)[N]) noexcept
{
    return CStaticVectorT<T>(rows, N);
}

} // namespace opl
