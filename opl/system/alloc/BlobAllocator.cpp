/*
 * Emits the two blob allocator instantiations that the header declares extern.
 */
#include "opl/system/alloc/BlobAllocator.h"

namespace opl {

template class CBlobAllocatorT<CCrtAllocator>;
template class CBlobAllocatorT<CThrowAllocatorT<CCrtAllocator>>;

} // namespace opl
