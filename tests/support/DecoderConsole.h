#pragma once

#include <sstream>
#include <string>

// The console without the lines whose presence depends on earlier tests in
// this process: the decoder's periodic block lines (every 200th header since
// process start) and the debug log's path (at its first record); with
// keepSplitLines false also the decoder's split-block lines.
inline std::string withoutProcessWideLines(const std::string &console, bool keepSplitLines = true) {
    std::istringstream in(console);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        if (line.starts_with("*********") || line.starts_with("Debug file path") ||
            (!keepSplitLines && line == "Data is split in two packets")) {
            continue;
        }
        out += line + "\n";
    }
    return out;
}
