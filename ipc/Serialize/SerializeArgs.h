#pragma once
// Typed push and pop of method arguments into a serialization context. The wire carries no
// tags: both sides know every type from the method's signature.

#include "ipc/Core/Session.h"
#include "ipc/Serialize/ArgKind.h"
#include "ipc/Serialize/Array.h"
#include "ipc/Serialize/ArraySerializer.h"
#include "ipc/Serialize/SerializationContext.h"
#include "ipc/Serialize/SerializationHelper.h"
#include "ipc/Serialize/SerializeInterface.h"
#include "ipc/Serialize/Structure.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CSerializeArgs {
public:
    template <int N>
    struct Int2Type {
        enum { value = N };
    };

    explicit CSerializeArgs(FSerializationContext* ctx) : m_pCtx(ctx) {}
    CSerializeArgs(const CSerializeArgs&) = delete;
    CSerializeArgs& operator=(const CSerializeArgs&) = delete;

    // A primitive, a structure or an array by reference. A structure or array pushed by
    // reference must be held by a smart pointer of the caller while the push runs.
    template <typename T>
    opl::RetCodeFull PushArg(const SpSession& session, const T& value)
    {
        constexpr int kind = ArgKindOfT<T>::value;
        static_assert(kind == primitiveType || kind == structureType || kind == arrayType,
                      "not an argument type that is pushed by value or reference");
        return PushArg(session, value, Int2Type<kind>());
    }
    // A structure, a remote reference or an array by smart pointer (which may be empty).
    template <typename T>
    opl::RetCodeFull PushArg(const SpSession& session, const opl::CSimpleSmartPtrT<T>& value)
    {
        constexpr int kind = ArgKindOfT<T>::value;
        static_assert(kind == structureType || kind == interfaceType || kind == arrayType,
                      "not an argument type that is pushed by smart pointer");
        return PushArg(session, value, Int2Type<kind>());
    }
    // A remote reference by raw pointer (which may be null).
    template <typename T>
    opl::RetCodeFull PushArg(const SpSession& session, T* value)
    {
        static_assert(ArgKindOfT<T>::value == interfaceType, "only interfaces are pushed by raw pointer");
        return PushArg(session, value, Int2Type<interfaceType>());
    }

    template <typename T>
    opl::RetCodeFull PopArg(const SpSession& session, T* target)
    {
        static_assert(ArgKindOfT<T>::value == primitiveType, "not a primitive argument type");
        return PopArg(session, target, Int2Type<primitiveType>());
    }
    template <typename T>
    opl::RetCodeFull PopArg(const SpSession& session, opl::CSimpleSmartPtrT<T>* target)
    {
        constexpr int kind = ArgKindOfT<T>::value;
        static_assert(kind == structureType || kind == interfaceType || kind == arrayType,
                      "not an argument type that is popped into a smart pointer");
        return PopArg(session, target, Int2Type<kind>());
    }

    // The kind forms, which do the work.

    template <typename T>
    opl::RetCodeFull PushArg(const SpSession& /*session*/, const T& value, Int2Type<primitiveType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, const T, "
            "Int2Type<primitiveType>)]",
            rc);
        rc = CSerializationHelper::Encode(m_pCtx, value);
        return rc;
    }

    template <typename T>
    opl::RetCodeFull PopArg(const SpSession& /*session*/, T* target, Int2Type<primitiveType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, T*, "
            "Int2Type<primitiveType>)]",
            rc);
        rc = CSerializationHelper::Decode(m_pCtx, target);
        return rc;
    }

    // H is the structure or a smart pointer to it.
    template <typename H>
    opl::RetCodeFull PushArg(const SpSession& session, const H& value, Int2Type<structureType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, const T&, "
            "Int2Type<structureType>)]",
            rc);
        typedef typename HeldTypeT<H>::Type S;
        opl::CSimpleSmartPtrT<S> structure(HeldTypeT<H>::Pointer(value));
        typename CStructureSerializerOfT<S>::Type serializer(session, &structure);
        rc = serializer.Encode(m_pCtx);
        return rc;
    }

    template <typename T>
    opl::RetCodeFull PopArg(const SpSession& session, opl::CSimpleSmartPtrT<T>* target, Int2Type<structureType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, opl::CSimpleSmartPtrT<T> "
            "*, Int2Type<structureType>)]",
            rc);
        typename CStructureSerializerOfT<T>::Type serializer(session, target);
        rc = serializer.Decode(m_pCtx);
        return rc;
    }

    // H is a smart pointer or a raw pointer to the interface. The encoder's constructor
    // throws when the interface has no type info; generated callers catch it.
    template <typename H>
    opl::RetCodeFull PushArg(const SpSession& session, const H& value, Int2Type<interfaceType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, const T&, "
            "Int2Type<interfaceType>)]",
            rc);
        typedef typename HeldTypeT<H>::Type I;
        opl::CSimpleSmartPtrT<I> object(HeldTypeT<H>::Pointer(value));
        CSerializeInterfaceT<I> encoder(session, &object);
        rc = encoder.Encode(m_pCtx);
        return rc;
    }

    template <typename T>
    opl::RetCodeFull PopArg(const SpSession& session, opl::CSimpleSmartPtrT<T>* target, Int2Type<interfaceType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, opl::CSimpleSmartPtrT<T> "
            "*, Int2Type<interfaceType>)]",
            rc);
        CSerializeInterfaceT<T> encoder(session, target);
        rc = encoder.Decode(m_pCtx);
        return rc;
    }

    // H is the array or a smart pointer to it.
    template <typename H>
    opl::RetCodeFull PushArg(const SpSession& session, const H& value, Int2Type<arrayType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, const CArrayT<T>&, "
            "Int2Type<arrayType>)]",
            rc);
        typedef typename HeldTypeT<H>::Type Array;
        opl::CSimpleSmartPtrT<Array> array(HeldTypeT<H>::Pointer(value));
        typename ArraySerializerOfT<Array>::Type encoder(session, &array);
        rc = encoder.Encode(m_pCtx);
        return rc;
    }

    template <typename A>
    opl::RetCodeFull PopArg(const SpSession& session, opl::CSimpleSmartPtrT<A>* target, Int2Type<arrayType>)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(
            "CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, opl::CSimpleSmartPtrT< "
            "CArrayT<T> > *, Int2Type<arrayType>)]",
            rc);
        typename ArraySerializerOfT<A>::Type encoder(session, target);
        rc = encoder.Decode(m_pCtx);
        return rc;
    }

    ~CSerializeArgs() = default;

protected:
    // Not owned: the context of the object that derives from this class.
    FSerializationContext* m_pCtx;

private:
    template <typename A>
    struct ArraySerializerOfT;
    template <typename E>
    struct ArraySerializerOfT<CArrayT<E>> {
        static_assert(ArrayItemKindOfT<E>::value != 0, "array items are strings or smart pointers to structures");
        typedef CSerializeArrayT<E, ArrayItemKindOfT<E>::value> Type;
    };
};

} // namespace oipc
