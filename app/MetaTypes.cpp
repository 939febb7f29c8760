/*
 * Makes AudioFormat known to Qt by name; repeating the registration is harmless.
 */
#include "app/MetaTypes.h"

#include "stream/AudioFormat.h"

#include <QMetaType>

void registerMetaTypes() { qRegisterMetaType<AudioFormat>("AudioFormat"); }
