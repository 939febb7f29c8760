// Choosing the card's capture endpoint.
#include <cstdio>

#include "capture/InputSelectorWalk.h"
#include "capture/WasapiRecorder.h"

namespace {

// Searched for with case respected, anywhere in the text formatDeviceName builds, which includes
// the id in parentheses.
constexpr char kCardWord[] = "Veltrane";
// The listing's buffer: 128 characters with the terminator.
constexpr std::size_t kMaxNameCharacters = 127;

// Characters, not bytes, of UTF-8 text.
std::size_t characterCount(const std::string &text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. The two bytes C3 A9 count
    // as one character: C3 masked with C0 gives C0, while A9 gives 80.
    std::size_t count = 0;
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

}  // namespace

// Builds the listing text "name (id)". Any failed step prints its own message with the zero-based
// index and yields nothing, so that device cannot be picked.
std::optional<std::string> WASAPI_Recorder::formatDeviceName(audio::EndpointCollection &collection,
                                                             std::uint32_t index) {
    const int i = static_cast<int>(index);
    std::shared_ptr<audio::Endpoint> endpoint;
    audio::Result result = collection.item(index, endpoint);
    if (audio::failed(result)) {
        std::printf("Unable to get device %d: %x\n", i, result);
        return std::nullopt;
    }
    std::string id;
    result = endpoint->getId(id);
    if (audio::failed(result)) {
        std::printf("Unable to get device %d id: %x\n", i, result);
        return std::nullopt;
    }
    std::shared_ptr<audio::PropertyStore> store;
    result = endpoint->openPropertyStore(store);
    endpoint.reset();
    if (audio::failed(result)) {
        std::printf("Unable to open device %d property store: %x\n", i, result);
        return std::nullopt;
    }
    audio::PropertyValue friendlyName;
    result = store->getValue(audio::kFriendlyNameKey, friendlyName);
    store.reset();
    if (audio::failed(result)) {
        std::printf("Unable to retrieve friendly name for device %d : %x\n", i, result);
        return std::nullopt;
    }
    // A store that answers without a value still gives a usable entry, "Unknown (id)".
    std::string name = friendlyName.value_or("Unknown") + " (" + id + ")";
    // A name of 127 characters passes and one of 128 is refused as a whole; nothing is cut short.
    if (characterCount(name) > kMaxNameCharacters) {
        std::printf("Unable to format friendly name for device %d : %x\n", i,
                    audio::kInsufficientBuffer);
        return std::nullopt;
    }
    return name;
}

bool WASAPI_Recorder::pickDevice() {
    std::shared_ptr<audio::DeviceEnumerator> enumerator;
    audio::Result result = createEnumerator(enumerator);
    if (audio::failed(result)) {
        std::printf("Unable to instantiate device enumerator: %x\n", result);
        return false;
    }
    std::shared_ptr<audio::EndpointCollection> collection;
    result = enumerator->enumAudioEndpoints(audio::DataFlow::Capture, audio::kDeviceStateActive,
                                            collection);
    if (audio::failed(result)) {
        std::printf("Unable to retrieve device collection: %x\n", result);
        return false;
    }
    // The listing is informative only: no input is read, and the choice is made by name below.
    std::printf("Select an output device:\n");
    std::printf("    0:  Default Console Device\n");
    std::printf("    1:  Default Communications Device\n");
    std::printf("    2:  Default Multimedia Device\n");
    std::uint32_t count = 0;
    result = collection->getCount(count);
    if (audio::failed(result)) {
        std::printf("Unable to get device collection length: %x\n", result);
        // Not a reason to return: the loop is skipped and the code goes on as if no device
        // matched.
        count = 0;
    }

    int chosenIndex = -1;
    bool found = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<std::string> name = formatDeviceName(*collection, i);
        if (!name) {
            std::printf("Unable to get device with NULL name \n");
        } else {
            // Prints the line once per occurrence of the word, but the index stays that of this
            // device. A later matching device overwrites it, so the last one wins.
            for (auto at = name->find(kCardWord); at != std::string::npos;
                 at = name->find(kCardWord, at + 1)) {
                std::printf("**************WE GOT IT************** \n");
                found = true;
                chosenIndex = static_cast<int>(i);
            }
        }
        // Shifted by 3 past the fixed entries: device 0 is shown as 3. The messages in
        // formatDeviceName use the unshifted index.
        std::printf("    %d:  %s\n", static_cast<int>(i) + 3, name ? name->c_str() : "");
    }
    // "virual" is the system's own spelling: it stays.
    if (!found)
        std::printf("Unable to get endpoint for endpoint Halvern virual sound card \n");

    // With no match the index is still -1, which converts to 4294967295; the result of item and
    // the null check below then settle the outcome.
    result = collection->item(static_cast<std::uint32_t>(chosenIndex), chosenEndpoint_);
    if (audio::failed(result))
        std::printf("Unable to retrieve device %d: %x\n", chosenIndex, result);
    // Stricter than the failure test above: a success code other than kOk does not count as a
    // pick.
    bool picked = result == audio::kOk;
    // The walk below still runs with a null endpoint, which selectCaptureInput answers with
    // kPointer.
    if (!chosenEndpoint_) {
        std::printf("Virtual sound card not found");
        picked = false;
    }
    enumerator.reset();
    collection.reset();
    // The walk helps the hardware record from the card; its outcome does not
    // decide the pick.
    (void)selectCaptureInput(chosenEndpoint_.get());
    return picked;
}
