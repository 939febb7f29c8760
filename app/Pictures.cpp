/*
 * Registers the pictures at the first call; later calls, as from TrayMenu, do nothing.
 */
#include "app/Pictures.h"

#include <QtGlobal>

#include <mutex>

void loadPictures() {
    static std::once_flag loaded;
    std::call_once(loaded, [] { Q_INIT_RESOURCE(QtServerDemo); });
}
