// The request in force on each thread.
#include "base/stop_request.h"

namespace tarvic {
namespace {

thread_local const StopRequest* t_current = nullptr;

}  // namespace

StopScope::StopScope(const StopRequest& request) : m_outer(t_current) { t_current = &request; }

StopScope::~StopScope() { t_current = m_outer; }

const StopRequest* StopScope::current() { return t_current; }

}  // namespace tarvic
