#pragma once
// Base of the generated transfer structures, and how the argument encoders find the
// serializer of a structure.

#include "opl/types/RefCnt.h"

namespace oipc {

class FStructure : public opl::FObject {
protected:
    FStructure() = default;
    ~FStructure() = default;
};

// The serializer of structure S: an FSerializable constructed from the session and the
// address of the caller's smart pointer to S. A structure names it in a nested typedef
// `Serializer`, or the generated code specialises this template.
template <typename S>
struct CStructureSerializerOfT {
    typedef typename S::Serializer Type;
};

} // namespace oipc
