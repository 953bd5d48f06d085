#pragma once
// An argument block: the arguments of a method call or its result, encoded back to back
// into an own buffer. On the wire: an int32 byte count, then the bytes.

#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Serialize/SerializationContext.h"
#include "ipc/Serialize/SerializeArgs.h"
#include "opl/errinfo/RetCode.h"

namespace oipc {

class CMessageVariableArguments : public CSerializeArgs {
public:
    CMessageVariableArguments() : CSerializeArgs(&m_Buffer) {}
    // The pushing context refers to the own buffer, so a block is never copied.
    CMessageVariableArguments(const CMessageVariableArguments&) = delete;
    CMessageVariableArguments& operator=(const CMessageVariableArguments&) = delete;
    ~CMessageVariableArguments() = default;

    // Writes the block into ctx; the buffer is not changed.
    opl::RetCodeFull EncodeVarArg(FSerializationContext* ctx);
    // Replaces the buffer with one block read from ctx. A length below 0 or above the
    // bytes left fails before anything is reserved.
    opl::RetCodeFull DecodeVarArg(FSerializationContext* ctx);
    // The bytes not popped yet.
    int GetDataSize() const { return static_cast<int>(m_Buffer.DataSize()); }

private:
    CBufferSerCtx m_Buffer;
};

} // namespace oipc
