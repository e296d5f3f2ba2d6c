/*
 * Formats state-machine trace lines and passes them to a sink held in an atomic. The sink can be
 * swapped while other threads trace, and with no sink the formatting is skipped.
 */
#include "service/fsm/fsm_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace wmx::svc {
namespace {

constexpr int kTraceBufferSize = 8192;

std::atomic<FsmTraceSink> g_sink{nullptr};

}  // namespace

void fsmTrace(const char* format, ...) {
  FsmTraceSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  char buffer[kTraceBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  sink(buffer);
}

FsmTraceSink setFsmTraceSink(FsmTraceSink sink) {
  return g_sink.exchange(sink, std::memory_order_acq_rel);
}

}  // namespace wmx::svc
