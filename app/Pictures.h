#pragma once

// The main window's pictures, compiled into the program under
// ":/QtServerDemo/". Being in a static library, they are registered only
// when asked for: call loadPictures() before building the form or the tray.
void loadPictures();

inline constexpr char kIconPicture[] = ":/QtServerDemo/veltrane.png";
