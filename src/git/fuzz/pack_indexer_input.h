// The body of the fuzz target of the indexer of received packs (git/fetch/pack_indexer.h), shared
// with the test that replays its corpus. The first byte says how the rest arrives: its high bit
// asks for the rest's SHA-1 after it (a pack's checksum, which random bytes never match), its low
// six bits the size of the pieces of the second run. The rest is indexed twice into a folder of
// its own, with no repository behind it (a thin pack's bases are never found): whole, then in
// pieces. Both runs end alike; a failure has a reason and leaves nothing in the folder; a success
// leaves the pack as it came and an index of it that the pack index reader takes, listing every
// entry inside the pack.
#pragma once

#include <git2.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "git/fetch/pack_indexer.h"
#include "git/objects/mapped_file.h"
#include "git/objects/pack_index.h"
#include "git/objects/sha1.h"

namespace tarvic::git::fuzz {

// A folder under the temporary folder for one input's runs, removed after them (the fuzzer ends
// its process without running destructors), and an object database of no object.
struct IndexerPlace {
    std::filesystem::path folder;
    git_odb* odb = nullptr;

    IndexerPlace() {
        static const auto empty = [] {
            ensure_initialized();
            git_odb* raw = nullptr;
            return git_odb_new(&raw) == 0 ? raw : nullptr;
        }();
        odb = empty;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/tarvic-pack-indexer-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
    }
    ~IndexerPlace() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    IndexerPlace(const IndexerPlace&) = delete;
    IndexerPlace& operator=(const IndexerPlace&) = delete;
};

// What one run left: its failure or the index it wrote, and the files in the folder.
struct IndexerRun {
    bool ok = false;
    IndexFailure failure;
    std::string index;
    std::string pack;
    std::vector<std::string> files;
};

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline IndexerRun run_indexer(const IndexerPlace& place, std::string_view pack, std::size_t piece) {
    IndexerRun run;
    git_indexer_progress stats{};
    {
        auto indexer = PackIndexer::open(place.folder, place.odb, {});
        if (!indexer.ok()) {
            run.failure = indexer.error();
            return run;
        }
        Result<void, IndexFailure> result = Ok{};
        for (std::size_t at = 0; at < pack.size() && result.ok(); at += piece) {
            result = (*indexer)->append(pack.substr(at, piece), stats);
        }
        if (result.ok()) result = (*indexer)->commit(stats);
        run.ok = result.ok();
        if (!result.ok()) run.failure = result.error();
        if (run.ok) {
            const std::filesystem::path named = place.folder / (*indexer)->name();
            run.index = file_bytes(named.string() + ".idx");
            run.pack = file_bytes(named.string() + ".pack");
        }
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it(place.folder, error), end; !error && it != end;
         it.increment(error)) {
        run.files.push_back(it->path().filename().string());
        std::filesystem::remove(it->path(), error);
    }
    std::sort(run.files.begin(), run.files.end());
    return run;
}

// What broke in a run that indexed `pack`: nothing where its index lists each of the pack's
// entries at an offset inside it, under its own checksum and the pack's.
inline std::string check_indexed(const IndexerRun& run, std::string_view pack) {
    if (run.pack != pack) return "the pack kept is not the pack that came";
    ObjectId checksum;
    std::memcpy(checksum.bytes.data(), pack.data() + pack.size() - 20, checksum.bytes.size());
    const std::string name = "pack-" + checksum.hex();
    if (run.files != std::vector<std::string>{name + ".idx", name + ".pack"}) {
        return "a success leaves other files than the pack and its index";
    }
    const auto index = PackIndex::read(run.index, pack);
    if (!index) return "the index written is not one the reader takes";
    if (index->count() != big_endian32(pack.data() + 8)) {
        return "the index does not list each entry";
    }
    const auto own = sha1(std::string_view(run.index).substr(0, run.index.size() - 20));
    if (std::string_view(run.index).substr(run.index.size() - 20) !=
        std::string_view(reinterpret_cast<const char*>(own.data()), own.size())) {
        return "the index's own checksum is wrong";
    }
    for (std::uint32_t position = 0; position < index->count(); ++position) {
        const auto offset = index->offset_of(position);
        if (!offset || *offset < 12 || *offset >= pack.size() - 20) {
            return "an entry listed outside the pack";
        }
    }
    return {};
}

inline std::string run_pack_indexer_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const IndexerPlace place;
    if (place.folder.empty() || place.odb == nullptr) {
        return "no folder or object database to index in";
    }
    std::string pack(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 0x80) != 0) {
        const auto sum = sha1(pack);
        pack.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    }
    // Small pieces, but not so many that a large input takes long.
    const std::size_t piece = std::max<std::size_t>((data[0] & 0x3f) + 1, pack.size() / 1024);
    const IndexerRun whole = run_indexer(place, pack, pack.size() + 1);
    const IndexerRun pieces = run_indexer(place, pack, piece);
    if (whole.ok != pieces.ok || whole.failure.text != pieces.failure.text ||
        whole.index != pieces.index) {
        return "the pack in pieces ends otherwise than whole: " + whole.failure.text + " / " +
               pieces.failure.text;
    }
    if (!whole.ok) {
        if (whole.failure.kind != IndexFailure::Kind::Damage || whole.failure.text.empty()) {
            return "a failure that is not damage with a reason: " + whole.failure.text;
        }
        if (!whole.files.empty() || !pieces.files.empty()) return "a failure leaves files behind";
        return {};
    }
    return check_indexed(whole, pack);
}

}  // namespace tarvic::git::fuzz
