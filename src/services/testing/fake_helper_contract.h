// The contract of the fake helper that the services tests build. It follows
// the pattern every helper's contract header uses: one constant both peers
// include.
#pragma once

#include "services/helper_transport.h"

namespace orvix::services::testing {

inline constexpr HelperContract FakeHelperContract{
    .socketName = "orvixfakehelper",
    .requests = {"ping", "echo", "bytes", "sleep", "die", "pid", "stillBusy", "terminate"},
    .requestTimeout = 5.0,
    .replyTimeout = 5.0,
    .maxFrameBytes = 4u << 20,
};

// Environment variables the fake reads: its behaviour and its name.
inline constexpr const char* FakeHelperModeVariable = "ORVIX_FAKE_HELPER_MODE";
inline constexpr const char* FakeHelperNameVariable = "ORVIX_FAKE_HELPER_NAME";

}  // namespace orvix::services::testing
