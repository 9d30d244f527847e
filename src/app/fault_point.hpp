#pragma once

// Named steps inside work that changes files and records together, where the crash tests stop
// the real executable. Only a build with tests stops at them (fault_point.cpp compiled with
// VISTRELLE_FAULT_POINTS); elsewhere a step is an empty call.
//
// VISTRELLE_FAULT_POINT="<step>" or "<step>:<n>" names the step and which of its passes (the
// first by default): that pass writes "fault point <step>" on standard error and pauses for a few
// seconds, so the test can kill or interrupt the process there, then carries on.

#include <string_view>

namespace vistrelle::app {

void FaultPoint(std::string_view step);

}  // namespace vistrelle::app
