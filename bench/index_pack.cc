// The indexer of received packs alone, beside `git index-pack` (bench/git_big_object.sh): the
// pack file PACK given to it a mebibyte at a time as a fetch gives it, its index and pack written
// into FOLDER, with no repository behind it (a thin pack's bases are never found). Prints the
// pack's name, or the failure.
//   tarvic_bench_index_pack PACK FOLDER
#include <fcntl.h>
#include <git2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "git/fetch/pack_indexer.h"
#include "git/handles.h"
#include "platform/fd.h"
#include "platform/io.h"

int main(int argc, char** argv) {
    namespace git = tarvic::git;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACK FOLDER\n", argv[0]);
        return 2;
    }
    git::ensure_initialized();
    git_odb* raw = nullptr;
    if (git_odb_new(&raw) != 0) return 1;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    auto pack = tarvic::platform::open_fd(argv[1], O_RDONLY);
    if (!pack.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], pack.error().message().c_str());
        return 1;
    }
    auto indexer = git::PackIndexer::open(argv[2], odb.get(), {});
    git_indexer_progress stats{};
    tarvic::Result<void, git::IndexFailure> done = tarvic::Ok{};
    if (!indexer.ok()) done = tarvic::err(indexer.error());
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    const auto piece = std::make_unique<char[]>(PIECE);
    while (done.ok()) {
        const auto got = tarvic::platform::read_some(pack->get(), piece.get(), PIECE);
        if (!got.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[1], got.error().message().c_str());
            return 1;
        }
        if (*got == 0) break;
        done = (*indexer)->append({piece.get(), *got}, stats);
    }
    if (done.ok()) done = (*indexer)->commit(stats);
    if (!done.ok()) {
        std::fprintf(stderr, "%s\n", done.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", (*indexer)->name().c_str());
    return 0;
}
