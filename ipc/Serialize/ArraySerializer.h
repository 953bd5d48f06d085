#pragma once
// Encoders of arrays: an int32 item count (-1 for no array), then each item in its kind.

#include "ipc/Core/Session.h"
#include "ipc/Serialize/ArgKind.h"
#include "ipc/Serialize/Array.h"
#include "ipc/Serialize/Serializable.h"
#include "ipc/Serialize/SerializationHelper.h"
#include "ipc/Serialize/Structure.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CSerializeArrayBase : public FSerializable {
public:
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    // A count below -1 fails through SetSize; a count larger than the bytes left could
    // hold fails before anything is created.
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    virtual opl::RetCodeFull SetSize(int count) = 0;
    virtual int GetSize() const = 0;
    virtual opl::RetCodeFull EncodeItem(FSerializationContext* ctx, int index) = 0;
    virtual opl::RetCodeFull DecodeItem(FSerializationContext* ctx, int index) = 0;

protected:
    explicit CSerializeArrayBase(long minItemSize) : m_nMinItemSize(minItemSize) {}
    ~CSerializeArrayBase() = default;

private:
    long m_nMinItemSize;
};

template <typename E>
class CSerializeArrayBaseT : public CSerializeArrayBase {
public:
    explicit CSerializeArrayBaseT(opl::CSimpleSmartPtrT<CArrayT<E>>* array)
        : CSerializeArrayBase(ArrayItemMinSizeT<E>::value), m_pArray(array)
    {
    }

    // -1 empties the caller's smart pointer; any other count resizes the array it holds,
    // or a new one.
    opl::RetCodeFull SetSize(int count) override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeArrayBaseT::SetSize", rc);
        if (count == -1) {
            m_pArray->Release();
            return rc;
        }
        if (!m_pArray->IsValid()) {
            *m_pArray = CArrayT<E>::CreateInstance();
        }
        rc = (*m_pArray)->SetSize(count);
        return rc;
    }

    int GetSize() const override { return m_pArray->IsValid() ? (*m_pArray)->GetSize() : -1; }

protected:
    ~CSerializeArrayBaseT() = default;

    E& Item(int index) { return (**m_pArray)[index]; }

    // Not owned: the caller's smart pointer, which outlives this short-lived encoder.
    opl::CSimpleSmartPtrT<CArrayT<E>>* m_pArray;
};

template <typename E>
class CSerializeArrayBaseWithSessionT : public CSerializeArrayBaseT<E> {
public:
    CSerializeArrayBaseWithSessionT(const SpSession& session, opl::CSimpleSmartPtrT<CArrayT<E>>* array)
        : CSerializeArrayBaseT<E>(array), m_spSession(session)
    {
    }

protected:
    ~CSerializeArrayBaseWithSessionT() = default;

    SpSession m_spSession;
};

template <typename E, int TItemKind>
class CSerializeArrayT;

// Items of kind 1: strings and numbers.
template <typename E>
class CSerializeArrayT<E, primitiveType> final : public CSerializeArrayBaseT<E> {
public:
    CSerializeArrayT(const SpSession& /*session*/, opl::CSimpleSmartPtrT<CArrayT<E>>* array)
        : CSerializeArrayBaseT<E>(array)
    {
    }

    opl::RetCodeFull EncodeItem(FSerializationContext* ctx, int index) override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeArrayT::EncodeItem", rc);
        rc = CSerializationHelper::Encode(ctx, this->Item(index));
        return rc;
    }

    opl::RetCodeFull DecodeItem(FSerializationContext* ctx, int index) override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeArrayT::DecodeItem", rc);
        rc = CSerializationHelper::Decode(ctx, &this->Item(index));
        return rc;
    }
};

// Items of kind 2: each structure is its own nested block, an empty item the empty block.
template <typename S>
class CSerializeArrayT<opl::CSimpleSmartPtrT<S>, structureType> final
    : public CSerializeArrayBaseWithSessionT<opl::CSimpleSmartPtrT<S>> {
public:
    typedef opl::CSimpleSmartPtrT<S> Item_t;
    typedef typename CStructureSerializerOfT<S>::Type Serializer_t;

    CSerializeArrayT(const SpSession& session, opl::CSimpleSmartPtrT<CArrayT<Item_t>>* array)
        : CSerializeArrayBaseWithSessionT<Item_t>(session, array)
    {
    }

    opl::RetCodeFull EncodeItem(FSerializationContext* ctx, int index) override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeArrayT::EncodeItem", rc);
        Serializer_t serializer(this->m_spSession, &this->Item(index));
        rc = serializer.Encode(ctx);
        return rc;
    }

    opl::RetCodeFull DecodeItem(FSerializationContext* ctx, int index) override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeArrayT::DecodeItem", rc);
        Serializer_t serializer(this->m_spSession, &this->Item(index));
        rc = serializer.Decode(ctx);
        return rc;
    }
};

} // namespace oipc
