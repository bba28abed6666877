// Whether a repository holds an object, answered from its packs' indexes and the names of its
// loose files, each folder of loose files listed once: a fetch asks it of every object it might
// take, and libgit2's object database answers each with look-ups of the file system (two for
// every object it lacks), which for a hundred thousand new objects cost seconds.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "git/handles.h"

namespace tarvic::git {

class HeldObjects {
  public:
    // The objects of the objects folder `objects` and of the folders its alternates name. Packs
    // and loose files are read as they are at the first look-up that needs them.
    explicit HeldObjects(const std::filesystem::path& objects);
    ~HeldObjects();
    HeldObjects(const HeldObjects&) = delete;
    HeldObjects& operator=(const HeldObjects&) = delete;

    // Whether a pack index lists `id`, or a loose file is named after it.
    bool holds(const ObjectId& id);

  private:
    struct Folder;
    std::vector<std::unique_ptr<Folder>> m_folders;
};

}  // namespace tarvic::git
