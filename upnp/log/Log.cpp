#include "upnp/log/Log.h"

#include "upnp/log/LogManager.h"

namespace upnp {

void configureLogging(std::string_view configuration) {
    // Whether this call or an earlier one won does not matter to the caller:
    // the first configuration of a run is the one that counts.
    (void)LogManager::processManager().configure(configuration);
}

void logMessage(LogLevel level, std::string_view logger, std::string_view message, SourceLocation where) {
    LogManager::processManager().log(level, logger, message, where);
}

}  // namespace upnp
