#pragma once

#include <vector>

#include "playback/SourceFormat.h"
#include "upnp/av/ProtocolInfo.h"
#include "upnp/av/RendererRules.h"

// The best format a renderer takes for a source: the source's own when the
// renderer takes it, so that nothing is converted. Otherwise the highest rate
// within what it takes, a divisor of the source's rate before a rate close
// above it (96 kHz to 48 kHz, 88.2 kHz to 44.1 kHz), and the largest sample
// size within its limit (24 bits to 16). WAV entries (audio/wav and its other
// names, audio/*, *) take every format; audio/L16 takes 16 bits at the rates
// its entries name (any without one), for the source's channel count when
// they name one. A renderer whose list names neither, or none yet, is held
// to its rules only. Channels are never changed.
[[nodiscard]] PcmFormat bestFormatFor(const std::vector<upnp::ProtocolInfo> &sinkProtocolInfos,
                                      const upnp::RendererLimits &limits, const PcmFormat &source);
