#pragma once

#include "audio/Endpoint.h"

// Makes a capture endpoint the one its hardware records from: walks the
// topology from the endpoint's connector towards the hardware and, on every
// input selector met, selects the part the walk came from. kOk when the walk
// ends on an unconnected Software_IO connector; kFail when the endpoint's
// connector does not lead out or the walk ends elsewhere; otherwise the
// result of the first call that failed.
[[nodiscard]] audio::Result selectCaptureInput(audio::Endpoint *endpoint);
