// The process-wide diagnostics sink of the emulator.
#include "term/diagnostics.h"

#include <atomic>

namespace tarvic::term::diag {
namespace {
// Passes messages to one process-wide sink held in an atomic pointer, or drops them while it is
// null. emit() loads the pointer once, so the sink it tests is the one it calls. Nothing here
// deletes a sink.
std::atomic<Sink*> g_sink{nullptr};

void emit(Level level, std::string_view message, std::string_view detail) {
    if (Sink* sink = g_sink.load(std::memory_order_acquire)) sink->log(level, message, detail);
}
}  // namespace

Sink* set_sink(Sink* sink) { return g_sink.exchange(sink, std::memory_order_acq_rel); }
bool enabled() { return g_sink.load(std::memory_order_acquire) != nullptr; }
void trace(std::string_view message, std::string_view detail) {
    emit(Level::Trace, message, detail);
}
void error(std::string_view message, std::string_view detail) {
    emit(Level::Error, message, detail);
}

}  // namespace tarvic::term::diag
