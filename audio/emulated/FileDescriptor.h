/*
 * Closes a descriptor exactly once by giving it a single, move-only owner, with -1 meaning empty.
 */
#pragma once

#include <unistd.h>

#include <utility>

// Owns one POSIX file descriptor.
namespace audio {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept {
        // Without this check a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { close(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    void close() {
        // The global qualifier is needed because this method hides the POSIX function's name.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

}  // namespace audio
