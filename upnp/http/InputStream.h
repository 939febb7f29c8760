#pragma once

#include <cstdint>

#include "upnp/base/Result.h"

namespace upnp {

// A byte source the HTTP server copies into a response body. One thread at a
// time uses a given stream; the server releases it as soon as the response
// ends or the client is gone, so a destructor may free shared resources.
class InputStream {
public:
    virtual ~InputStream() = default;

    // Delivers up to bytesToRead bytes. kErrorEndOfStream when nothing more
    // will come; bytesRead (optional) gets the count delivered.
    [[nodiscard]] virtual Result Read(void *buffer, std::uint32_t bytesToRead,
                                      std::uint32_t *bytesRead = nullptr) = 0;
    [[nodiscard]] virtual Result Seek(std::uint64_t offset) = 0;
    [[nodiscard]] virtual Result Tell(std::uint64_t &offset) = 0;
    [[nodiscard]] virtual Result GetSize(std::uint64_t &size) = 0;
    [[nodiscard]] virtual Result GetAvailable(std::uint64_t &available) = 0;
};

}  // namespace upnp
