// The test program as a deliverable: its module name, the link check's definition and the
// load-time registration of its namespaces.
#include "opl/system/log/tests/TestLog.h"

OPL_LOG_MODULE_NAME("LogTest")
OPL_LOG_AUTOREGISTER

namespace logtest {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace logsecond {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}
