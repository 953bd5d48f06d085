#include "opl/system/ipc/OplLibrary.h"

namespace opl {

CMutex& COplLibrary::InitMutex()
{
    static CMutex stInitMutex;
    return stInitMutex;
}

} // namespace opl
