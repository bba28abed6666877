// A loose object lives in "objects/xx/<38 more hex digits>"; a folder "xx" is read once, when an
// id starting with those digits is first asked for.
#include "git/fetch/held_objects.h"

#include <array>
#include <string>
#include <system_error>
#include <unordered_set>

#include "git/objects/loose_backend.h"
#include "git/objects/packed_objects.h"

namespace tarvic::git {
namespace {

constexpr std::size_t LOOSE_NAME_SIZE = 2 * OBJECT_ID_SIZE - 2;

using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

// The ids of the loose files in the folder `fanout` ("xx") of `objects`.
IdSet loose_in(const std::filesystem::path& objects, const std::string& fanout) {
    IdSet ids;
    std::error_code error;
    for (std::filesystem::directory_iterator file(objects / fanout, error), end;
         !error && file != end; file.increment(error)) {
        const std::string name = file->path().filename().string();
        if (name.size() != LOOSE_NAME_SIZE) continue;
        if (const auto id = ObjectId::from_hex(fanout + name)) ids.insert(*id);
    }
    return ids;
}

}  // namespace

struct HeldObjects::Folder {
    explicit Folder(std::filesystem::path folder) : objects(folder), packs(std::move(folder)) {}

    bool holds(const ObjectId& id) {
        if (packs.locate(id)) return true;
        auto& listed = loose[id.bytes[0]];
        if (!listed) {
            static constexpr char HEX[] = "0123456789abcdef";
            const std::string fanout = {HEX[id.bytes[0] >> 4], HEX[id.bytes[0] & 15]};
            listed = std::make_unique<IdSet>(loose_in(objects, fanout));
        }
        return listed->contains(id);
    }

    std::filesystem::path objects;
    PackedObjects packs;
    std::array<std::unique_ptr<IdSet>, 256> loose;
};

HeldObjects::HeldObjects(const std::filesystem::path& objects) {
    for (std::filesystem::path& folder : object_folders(objects)) {
        m_folders.push_back(std::make_unique<Folder>(std::move(folder)));
    }
}

HeldObjects::~HeldObjects() = default;

bool HeldObjects::holds(const ObjectId& id) {
    for (const auto& folder : m_folders) {
        if (folder->holds(id)) return true;
    }
    return false;
}

}  // namespace tarvic::git
