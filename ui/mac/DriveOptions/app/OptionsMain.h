#pragma once
// The start of the options app OlvaneOption: logging from the app's configuration, the
// translation library (or the null translator), then the application's main loop with the
// delegate. A request on the command line (a redirect file's path, or a service string that
// begins with "file://localhost") is handled by the running instance: the first instance
// handles it after its launch, a second one hands it over and ends with status 0, or with 2 and
// what was refused on standard error when the first refused it (and, when the first quits
// before it serves the request, takes the lock and handles it itself). A second launch without
// a request ends with 0 once the first serves, or goes on as the instance when the first quits.

#include <string>

namespace driveoptions {

// Configures the process's logging from the app's log folder.
void InitializeOplLogging();
// The native library directory, or "PATH_UNKNOWN" when it cannot be had.
std::string getI18nLibLocation();
// Installs the translator of the library, or the null one.
void InitializeTranslation();

// The whole program; answers the process's exit status.
int OptionsAppMain(int argc, char** argv);

} // namespace driveoptions
