// OlvaneOption, the drive options app.
#include "opl/system/log/Log.h"
#include "ui/mac/DriveOptions/app/OptionsMain.h"

OPL_LOG_MODULE_NAME("OlvaneOption")
OPL_LOG_AUTOREGISTER

int main(int argc, char** argv)
{
    return driveoptions::OptionsAppMain(argc, argv);
}
