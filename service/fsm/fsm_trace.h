#pragma once

namespace wmx::svc {

// FsmTraceSink
//
// Receives one formatted trace line of the state machines. Called on whichever thread traces;
// a sink must be thread-safe.
using FsmTraceSink = void (*)(const char* text);

// fsmTrace()
//
// Formats a trace line of the state-machine core (printf rules) and hands it to the current
// sink. Lines longer than the service's 8192-byte trace buffer are cut.
void fsmTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// setFsmTraceSink()
//
// Replaces the sink and returns the previous one; nullptr drops the lines. Tests install a sink
// to read what the machines traced.
FsmTraceSink setFsmTraceSink(FsmTraceSink sink);

}  // namespace wmx::svc
