#pragma once
// The four kinds of method argument, chosen at compile time from the type alone.

#include <string_view>
#include <type_traits>

#include "ipc/Core/Remotable.h"
#include "ipc/Serialize/Array.h"
#include "ipc/Serialize/Structure.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

enum EArgKind {
    primitiveType = 1,
    structureType = 2,
    interfaceType = 3,
    arrayType = 5,
};

// A std::string_view is UTF-8 text pushed as a string: a caller that holds its text as UTF-8
// sends it without a wide copy. It is never popped.
template <typename T>
struct IsArgPrimitiveT
    : std::bool_constant<std::is_same_v<T, int> || std::is_same_v<T, long long> || std::is_same_v<T, unsigned char> ||
                         std::is_same_v<T, opl::CStrW> || std::is_same_v<T, std::string_view>> {
};

template <typename T>
struct IsArgArrayT : std::false_type {
};
template <typename E>
struct IsArgArrayT<CArrayT<E>> : std::true_type {
};

// 0 for a type that is not an argument type.
template <typename T>
struct ArgKindOfT : std::integral_constant<int, IsArgPrimitiveT<T>::value          ? primitiveType
                                                : std::is_base_of_v<FStructure, T> ? structureType
                                                : std::is_base_of_v<FRemotable, T> ? interfaceType
                                                : IsArgArrayT<T>::value            ? arrayType
                                                                                   : 0> {
};

// What a value, a smart pointer or a raw pointer passed to a push refers to.
template <typename H>
struct HeldTypeT {
    typedef H Type;
    static H* Pointer(const H& value) { return const_cast<H*>(&value); }
};
template <typename T>
struct HeldTypeT<opl::CSimpleSmartPtrT<T>> {
    typedef T Type;
    static T* Pointer(const opl::CSimpleSmartPtrT<T>& value) { return value; }
};
template <typename T>
struct HeldTypeT<T*> {
    typedef T Type;
    static T* Pointer(T* value) { return value; }
};

// Array items are strings (kind 1) or smart pointers to structures (kind 2).
template <typename E>
struct ArrayItemKindOfT : std::integral_constant<int, IsArgPrimitiveT<E>::value ? primitiveType : 0> {
};
template <typename S>
struct ArrayItemKindOfT<opl::CSimpleSmartPtrT<S>>
    : std::integral_constant<int, std::is_base_of_v<FStructure, S> ? structureType : 0> {
};

// The fewest bytes one item takes on the wire; an array count is checked against it.
template <typename E>
struct ArrayItemMinSizeT : std::integral_constant<long, 4> {
};
template <>
struct ArrayItemMinSizeT<long long> : std::integral_constant<long, 8> {
};
template <>
struct ArrayItemMinSizeT<unsigned char> : std::integral_constant<long, 1> {
};

} // namespace oipc
