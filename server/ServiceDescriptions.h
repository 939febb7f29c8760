#pragma once

#include <string_view>

// The fixed service descriptions of the media server, built into the program.
[[nodiscard]] std::string_view contentDirectoryDescription();
[[nodiscard]] std::string_view connectionManagerDescription();
