// Serialises writers of one file: a lock per path (compared as given: callers pass canonical
// paths), held only while someone uses it.
#pragma once

#include <filesystem>

#include "base/keyed_locks.h"

namespace tarvic::dev {

using PathLocks = KeyedLocks<std::filesystem::path>;

}  // namespace tarvic::dev
