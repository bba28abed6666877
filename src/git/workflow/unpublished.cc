// Asking origin for a branch, and counting the commits only the local branch has.
#include "git/workflow/unpublished.h"

#include <git2.h>

#include <memory>
#include <vector>

#include "git/fetch/auth.h"
#include "git/fetch/fetch.h"
#include "git/fetch/local_origin.h"
#include "git/fetch/remote.h"
#include "git/queries/ancestry.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"

namespace tarvic::git::unpublished {
namespace {

std::string heads_ref(std::string_view branch) { return "refs/heads/" + std::string(branch); }

std::string origin_ref(std::string_view branch) {
    return "refs/remotes/origin/" + std::string(branch);
}

// The reason is the library's sentence alone, as network failures show it elsewhere.
OriginAnswer unreachable(int code) {
    return OriginAnswer{OriginAnswer::Kind::Unreachable, std::nullopt, last_error(code).message};
}

std::optional<ObjectId> commit_of(const Repository& repository, const std::string& ref) {
    auto id = repo::resolve_commit(repository, ref);
    if (!id.ok()) return std::nullopt;
    return *id;
}

// Whether merging `tip` into `base` gives back `base`'s tree: everything the branch changed is
// there already (its pull request squash-merged, say). Any failure, a conflict among them, is no.
bool merges_without_change(const Repository& repository, const ObjectId& base,
                           const ObjectId& tip) {
    git_oid base_id;
    git_oid tip_id;
    base.to(base_id);
    tip.to(tip_id);
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repository.get(), &base_id) < 0) return false;
    const CommitPtr base_commit(raw);
    if (git_commit_lookup(&raw, repository.get(), &tip_id) < 0) return false;
    const CommitPtr tip_commit(raw);
    git_merge_options options;
    git_merge_options_init(&options, GIT_MERGE_OPTIONS_VERSION);
    git_index* merged_raw = nullptr;
    if (git_merge_commits(&merged_raw, repository.get(), base_commit.get(), tip_commit.get(),
                          &options) < 0) {
        return false;
    }
    const IndexPtr merged(merged_raw);
    if (git_index_has_conflicts(merged.get())) return false;
    git_tree* tree_raw = nullptr;
    if (git_commit_tree(&tree_raw, base_commit.get()) < 0) return false;
    const TreePtr base_tree(tree_raw);
    // Compared without writing the merged tree: nothing is added to the object store.
    git_diff* diff_raw = nullptr;
    if (git_diff_tree_to_index(&diff_raw, repository.get(), base_tree.get(), merged.get(),
                               nullptr) < 0) {
        return false;
    }
    const DiffPtr diff(diff_raw);
    return git_diff_num_deltas(diff.get()) == 0;
}

// The commits every local branch and every remote-tracking branch points at; a reference that
// names no commit holds nothing.
Result<std::vector<ObjectId>, std::string> branch_tips(const Repository& repository) {
    git_reference_iterator* raw = nullptr;
    int code = git_reference_iterator_new(&raw, repository.get());
    if (code < 0) return err(last_error(code).text());
    const std::unique_ptr<git_reference_iterator, void (*)(git_reference_iterator*)> iterator(
        raw, git_reference_iterator_free);
    std::vector<ObjectId> tips;
    git_reference* reference = nullptr;
    while ((code = git_reference_next(&reference, iterator.get())) == 0) {
        const ReferencePtr owned(reference);
        const std::string_view name = git_reference_name(owned.get());
        if (!name.starts_with("refs/heads/") && !name.starts_with("refs/remotes/")) continue;
        git_object* peeled = nullptr;
        if (git_reference_peel(&peeled, owned.get(), GIT_OBJECT_COMMIT) < 0) continue;
        const ObjectPtr commit(peeled);
        tips.push_back(ObjectId::from(*git_object_id(commit.get())));
    }
    if (code != GIT_ITEROVER) return err(last_error(code).text());
    return tips;
}

}  // namespace

OriginAnswer ask_origin(const Repository& repository, std::string_view branch,
                        std::string_view base, std::optional<std::string> token) {
    // Outlives the connection, which holds a pointer to it.
    auth::CredentialsCallback credentials(std::move(token));
    auto fetcher = fetch::Fetcher::open(repository);
    if (!fetcher.ok()) {
        return OriginAnswer{OriginAnswer::Kind::Unreachable, std::nullopt, fetcher.error().message};
    }
    const std::string name(remote::ORIGIN);
    git_remote* raw = nullptr;
    int code = git_remote_lookup(&raw, fetcher->repository().get(), name.c_str());
    if (code == GIT_ENOTFOUND) return OriginAnswer{};
    if (code < 0) return unreachable(code);
    const RemotePtr origin(raw);
    git_remote_callbacks callbacks;
    git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION);
    credentials.install(callbacks);
    local_origin::install_fetch_transport(callbacks);
    code = git_remote_connect(origin.get(), GIT_DIRECTION_FETCH, &callbacks, nullptr, nullptr);
    if (code < 0) return unreachable(code);
    const git_remote_head** heads = nullptr;
    std::size_t count = 0;
    code = git_remote_ls(&heads, &count, origin.get());
    if (code < 0) return unreachable(code);

    const std::string branch_ref = heads_ref(branch);
    const std::string base_ref = heads_ref(base);
    OriginAnswer answer{OriginAnswer::Kind::HasNot, std::nullopt, {}};
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view ref = heads[i]->name;
        if (ref == branch_ref) {
            answer.kind = OriginAnswer::Kind::Has;
            answer.tip = ObjectId::from(heads[i]->oid);
            wanted.push_back(fetch::tracking_refspec(remote::ORIGIN, branch));
        } else if (ref == base_ref) {
            wanted.push_back(fetch::tracking_refspec(remote::ORIGIN, base));
        }
    }
    if (!wanted.empty()) {
        // The connection made above carries the fetch.
        code = fetcher->fetch(origin.get(), wanted, credentials);
        if (code < 0) {
            // A lock file met is no unreachable origin: named as such, for the caller to refuse.
            return OriginAnswer{OriginAnswer::Kind::Unreachable, std::nullopt,
                                lock_files::failure_text(repository, last_error(code))};
        }
    }
    if (answer.kind == OriginAnswer::Kind::HasNot) {
        // Its last fetch's memory of a branch origin no longer has.
        git_reference* stale = nullptr;
        const std::string tracking = origin_ref(branch);
        if (git_reference_lookup(&stale, repository.get(), tracking.c_str()) == 0) {
            const ReferencePtr owned(stale);
            git_reference_delete(owned.get());
        }
    }
    return answer;
}

Result<std::size_t, std::string> count_unpublished_commits(const Repository& repository,
                                                           std::string_view branch,
                                                           std::string_view base,
                                                           const OriginAnswer& origin) {
    const auto tip = commit_of(repository, heads_ref(branch));
    if (!tip) return std::size_t{0};
    std::vector<ObjectId> bases;
    for (const std::string& ref : {heads_ref(base), origin_ref(base)}) {
        if (auto id = commit_of(repository, ref)) bases.push_back(*id);
    }
    std::vector<ObjectId> published = bases;
    if (origin.kind == OriginAnswer::Kind::Has && origin.tip) published.push_back(*origin.tip);
    if (origin.kind == OriginAnswer::Kind::NotAsked) {
        if (auto id = commit_of(repository, origin_ref(branch))) published.push_back(*id);
    }
    // On the history: a walk that stops by dates counts published commits dated before their
    // parents as the branch's own.
    const std::size_t count = TRY(texted(ancestry::count_only_from(repository, *tip, published)));
    if (count == 0) return count;
    for (const ObjectId& base_tip : bases) {
        if (merges_without_change(repository, base_tip, *tip)) return std::size_t{0};
    }
    return count;
}

Result<std::optional<DetachedCommits>, std::string> detached_commits(const Repository& repository) {
    using Found = std::optional<DetachedCommits>;
    if (git_repository_head_detached(repository.get()) != 1) return Found();
    // A detached HEAD that names no readable commit cannot be vouched for: the worktree stays.
    auto head = repo::resolve_commit(repository, "HEAD");
    if (!head.ok()) return err(head.error().text());
    const std::vector<ObjectId> held = TRY(branch_tips(repository));
    const std::size_t count = TRY(texted(ancestry::count_only_from(repository, *head, held)));
    if (count == 0) return Found();
    return Found(DetachedCommits{count, *head});
}

}  // namespace tarvic::git::unpublished
