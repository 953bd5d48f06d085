#include "ipc/Tasks/Task.h"

namespace oipc {

CTask::~CTask() = default;

} // namespace oipc
