// Serialises writers of one file: a lock per path, held only while someone uses it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace tarvic::dev {

class PathLocks {
  public:
    class Guard {
      public:
        Guard(PathLocks& owner, std::filesystem::path path);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        PathLocks& m_owner;
        std::filesystem::path m_path;
        std::shared_ptr<std::mutex> m_lock;
    };

    // Holds the lock of `path` (compared as given: callers pass canonical paths) until the guard
    // goes.
    Guard lock(std::filesystem::path path) { return Guard(*this, std::move(path)); }

  private:
    struct Entry {
        std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
        std::size_t users = 0;
    };
    std::mutex m_mutex;
    std::map<std::filesystem::path, Entry> m_entries;
};

}  // namespace tarvic::dev
