#pragma once
// The 24-byte frame header in front of every message body: type (int32), two reserved
// int64 words and the body length (int32), all big-endian.

#include "ipc/Messages/Message.h"
#include "ipc/Serialize/Serializable.h"
#include "opl/errinfo/RetCode.h"

namespace oipc {

class CMessageHeader final : public FSerializable {
public:
    // The largest body a frame may announce; a longer one is refused before anything is
    // read or reserved for it.
    static constexpr int kMaxBodyLength = 64 * 1024 * 1024;

    CMessageHeader() = default;

    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    // Fewer than 24 bytes fail ("Incomplete frame header of %li bytes"). A body length below 0 or above kMaxBodyLength fails ("Invalid body length %i") and
    // leaves m_nBodyLength unchanged; the stream is then out of step.
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    static long GetHeaderSize();

    EMessageType m_eMessageType = MsgNoType;
    // Written as 0; a reader keeps but ignores them.
    long long m_nReserved1 = 0;
    long long m_nReserved2 = 0;
    int m_nBodyLength = 0;
};

extern const long g_nMessageHeaderSize;

} // namespace oipc
