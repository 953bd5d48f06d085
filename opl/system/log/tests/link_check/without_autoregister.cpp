// A deliverable that logs but lacks OPL_LOG_AUTOREGISTER: it must not link, and the missing
// symbol's name says what to do.
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("LinkCheck")

int main()
{
    opl::system::log::CLog log("linkcheck");
    return log.GetSeverity();
}
