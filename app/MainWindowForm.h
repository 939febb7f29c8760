#pragma once

// The main window's form, generated from QtServerDemo.ui; the window builds
// it on itself and hangs the renderer list on scrollAreaWidgetContents.
#include "ui_QtServerDemo.h"

#include <Qt>

// The dialog base's window hints: a title bar with minimise and close
// buttons, no maximise or help button.
inline constexpr Qt::WindowFlags kMainWindowFlags = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                    Qt::WindowMinimizeButtonHint |
                                                    Qt::WindowCloseButtonHint;
