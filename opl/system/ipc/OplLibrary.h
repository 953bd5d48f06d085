#pragma once

#include "opl/system/ipc/Mutex.h"

namespace opl {

// Globals of the base library.
class COplLibrary {
public:
    // The library lock: taken around the creation and destruction of every singleton. Built on
    // first use; its exit-time destructor is registered before any singleton's, so it outlives them.
    static CMutex& InitMutex();
};

} // namespace opl
