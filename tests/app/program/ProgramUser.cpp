/*
 * Builds a private directory tree for one run of the program and reads back what the program
 * leaves there. The constructor lays out the tree, command() points the program at it through
 * environment variables, and lastActiveRenderer() opens the settings file under the same config
 * directory. The two free functions work on captured output alone and can be called while the
 * program still runs.
 */
#include "tests/app/program/ProgramUser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <filesystem>
#include <system_error>

namespace programtest {

ProgramUser::ProgramUser() {
    if (!root_.created())
        return;
    std::error_code error;
    // Parents stand before their children, because create_directory makes one level at a time.
    for (const char *dir : {"home", "config", "runtime", "work", "bin", "bin/share", "bin/share/veltrane"})
        std::filesystem::create_directory(root_.file(dir), error);
    ::chmod(root_.file("runtime").c_str(), 0700);
    std::filesystem::copy_file(VELTRANE_PLACEHOLDER_FILE, root_.file("bin/share/veltrane/Halvern Stream.wav"), error);
    if (error)
        return;
    // A hard link where it can be, a copy otherwise (another file system).
    if (::link(VELTRANE_PROGRAM, root_.file("bin/veltrane").c_str()) != 0)
        std::filesystem::copy_file(VELTRANE_PROGRAM, root_.file("bin/veltrane"), error);
    ready_ = !error;
}

std::vector<std::string> ProgramUser::command(const std::vector<std::string> &environment) const {
    std::vector<std::string> argv{"env",
                                  "-C",
                                  root_.file("work"),
                                  "HOME=" + root_.file("home"),
                                  "XDG_CONFIG_HOME=" + root_.file("config"),
                                  "XDG_RUNTIME_DIR=" + root_.file("runtime"),
                                  "VELTRANE_CARD_SOCKET=" + cardSocket(),
                                  "QT_QPA_PLATFORM=offscreen"};
    // These follow the defaults because env applies assignments in order, so a caller can override
    // any of them. The program's path must come last: env runs the first argument that is not an
    // assignment.
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(root_.file("bin/veltrane"));
    return argv;
}

std::string ProgramUser::lastActiveRenderer() const {
    // The program's native settings file, read the way it writes it.
    const QSettings settings(QString::fromStdString(root_.file("config/Halvern/Veltrane.conf")),
                             QSettings::IniFormat);
    return settings.value("Last active renderer").toString().toStdString();
}

std::vector<std::string> streamUrlsSent(const std::string &output) {
    static const std::string kStart = "Issuing SetAVTransportURI with url=";
    std::vector<std::string> urls;
    for (std::size_t at = output.find(kStart); at != std::string::npos; at = output.find(kStart, at + 1)) {
        const std::size_t from = at + kStart.size();
        const std::size_t end = output.find(" & didl=", from);
        // Output caught in the middle of a line may lack the end marker; that URL is left out
        // until a later call sees it whole.
        if (end == std::string::npos)
            break;
        urls.push_back(output.substr(from, end - from));
    }
    return urls;
}

int streamsOpened(const std::string &output) {
    // Has to match the program's output letter for letter, so keep the spelling.
    static const std::string kLine = "CONSTRUNCTOR CALLED VAD_LiveStream";
    int count = 0;
    for (std::size_t at = output.find(kLine); at != std::string::npos; at = output.find(kLine, at + 1))
        ++count;
    return count;
}

}  // namespace programtest
