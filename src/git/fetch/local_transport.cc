// The local fetch transport: libgit2 drives it as it drives its own (connect, list, negotiate,
// download, close), and every read of the origin goes through a handle made by
// open_repository_handle, its packs read through the checked pack reader, so that a damaged
// object there ends the fetch with its error instead of being taken as it reads; the pack it
// downloads is made of what origin's packs store (git/fetch/origin_pack.h).
#include "git/fetch/local_transport.h"

#include <git2.h>
#include <git2/sys/remote.h>
#include <git2/sys/transport.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/stop_request.h"
#include "git/fetch/checked_packs.h"
#include "git/fetch/local_origin.h"
#include "git/fetch/origin_pack.h"
#include "git/fetch/shallow_origin.h"
#include "git/handles.h"
#include "git/objects/loose_backend.h"

namespace tarvic::git {
namespace {

constexpr std::string_view TAGS_PREFIX = "refs/tags/";

constexpr std::string_view FETCH_ONLY = "this transport of a local origin only fetches";

int transport_failed(int klass, const std::string& message) {
    git_error_set_str(klass, message.c_str());
    return GIT_ERROR;
}

// One reference as listed: libgit2 reads the head and writes its `local` and `loid`.
struct Head {
    git_remote_head head{};
    std::string name;
    std::string symref_target;
};

// The references of an origin as libgit2's local transport lists them, in its order: HEAD, then
// every reference in byte order.
class Listing {
  public:
    int list(git_repository* origin) {
        m_heads.clear();
        m_listed.clear();
        m_done = false;
        git_strarray names{};
        int code = git_reference_list(&names, origin);
        if (code < 0) return code;
        std::vector<std::string> sorted(names.strings, names.strings + names.count);
        git_strarray_dispose(&names);
        std::sort(sorted.begin(), sorted.end());
        code = add(origin, "HEAD");
        for (std::size_t i = 0; code == 0 && i < sorted.size(); ++i) code = add(origin, sorted[i]);
        m_done = code == 0;
        return code;
    }

    // Whether a listing has been made whole.
    bool done() const { return m_done; }

    git_remote_head** heads() { return m_listed.data(); }
    std::size_t size() const { return m_listed.size(); }

    // Each annotated tag listed: its object, and the object it peels to.
    template <class Visit>
    void each_annotated_tag(Visit&& visit) const {
        for (std::size_t i = 0; i + 1 < m_heads.size(); ++i) {
            const Head& tag = *m_heads[i];
            const Head& peeled = *m_heads[i + 1];
            if (tag.name.starts_with(TAGS_PREFIX) && peeled.name == tag.name + "^{}") {
                visit(tag.head.oid, peeled.head.oid);
            }
        }
    }

  private:
    // The reference `name`: its id (a symbolic one's target's, and its target's name), a tag's
    // object read and, for an annotated tag, the id it peels to as "{name}^{}". A HEAD naming a
    // branch not yet born is left out.
    int add(git_repository* origin, const std::string& name) {
        git_reference* raw = nullptr;
        int code = git_reference_lookup(&raw, origin, name.c_str());
        if (code < 0) return code;
        const ReferencePtr reference(raw);
        code = git_reference_resolve(&raw, reference.get());
        if (code < 0) {
            if (name != "HEAD" || code != GIT_ENOTFOUND) return code;
            git_error_clear();
            return 0;
        }
        const ReferencePtr resolved(raw);
        const git_oid id = *git_reference_target(resolved.get());
        const bool symbolic = git_reference_type(reference.get()) == GIT_REFERENCE_SYMBOLIC;
        push(name, id, symbolic ? git_reference_symbolic_target(reference.get()) : nullptr);
        if (!name.starts_with(TAGS_PREFIX)) return 0;
        git_object* object_raw = nullptr;
        code = git_object_lookup(&object_raw, origin, &id, GIT_OBJECT_ANY);
        if (code < 0) return code;
        const ObjectPtr object(object_raw);
        if (git_object_type(object.get()) != GIT_OBJECT_TAG) return 0;
        git_object* peeled_raw = nullptr;
        code = git_tag_peel(&peeled_raw, reinterpret_cast<const git_tag*>(object.get()));
        if (code < 0) return code;
        const ObjectPtr peeled(peeled_raw);
        push(name + "^{}", *git_object_id(peeled.get()), nullptr);
        return 0;
    }

    void push(std::string name, const git_oid& id, const char* symref_target) {
        auto head = std::make_unique<Head>();
        head->name = std::move(name);
        head->head.oid = id;
        head->head.name = head->name.data();
        if (symref_target != nullptr) {
            head->symref_target = symref_target;
            head->head.symref_target = head->symref_target.data();
        }
        m_listed.push_back(&head->head);
        m_heads.push_back(std::move(head));
    }

    std::vector<std::unique_ptr<Head>> m_heads;
    std::vector<git_remote_head*> m_listed;
    bool m_done = false;
};

struct LocalTransport {
    git_transport parent;
    RepositoryPtr origin;
    // Kept until the transport is freed: libgit2 reads the heads after closing it.
    Listing listing;
    // The readers of origin's packs, shared with its object database.
    std::vector<std::shared_ptr<PackedObjects>> readers;
    std::vector<git_oid> wanted;
    // The commits origin's history is cut at, where it is a shallow clone.
    ObjectIds shallow;
    bool connected = false;
    // libgit2's stop of the remote (git_remote_stop).
    StopRequest cancelled;
    // The fetch's progress callback, told of the pack as the local database indexes it.
    git_indexer_progress_cb progress = nullptr;
    void* progress_payload = nullptr;
};

LocalTransport& transport_of(git_transport* parent) {
    return *reinterpret_cast<LocalTransport*>(parent);
}

// The progress callback of the connection's `options` (none: no callback).
void keep_progress(LocalTransport& transport, const git_remote_connect_options* options) {
    transport.progress = options != nullptr ? options->callbacks.transfer_progress : nullptr;
    transport.progress_payload = options != nullptr ? options->callbacks.payload : nullptr;
}

int local_connect(git_transport* parent, const char* url, int direction,
                  const git_remote_connect_options* options) {
    LocalTransport& transport = transport_of(parent);
    keep_progress(transport, options);
    if (transport.connected) return 0;
    if (direction != GIT_DIRECTION_FETCH) {
        return transport_failed(GIT_ERROR_NET, std::string(FETCH_ONLY));
    }
    const auto folder = local_origin::folder_of(url);
    if (!folder) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) about the copy inside
        // `"'" + std::string&&`.
        std::string message = "'";
        message.append(url).append("' is not a valid local file URI");
        return transport_failed(GIT_ERROR_CONFIG, message);
    }
    git_repository* raw = nullptr;
    // Its commits are copied as stored, a shallow clone's without parents included.
    if (open_repository_handle(&raw, *folder, GIT_REPOSITORY_OPEN_NO_SEARCH,
                               ShallowCommits::AsStored) < 0) {
        return GIT_ERROR;
    }
    transport.origin.reset(raw);
    transport.readers.clear();
    if (install_checked_packs(raw, &transport.readers) < 0) return GIT_ERROR;
    if (transport.listing.list(transport.origin.get()) < 0) return GIT_ERROR;
    transport.shallow = shallow_commits(raw);
    transport.connected = true;
    return 0;
}

int local_push(git_transport* /*parent*/, git_push* /*push*/) {
    return transport_failed(GIT_ERROR_NET, std::string(FETCH_ONLY));
}

int local_set_connect_options(git_transport* parent, const git_remote_connect_options* options) {
    keep_progress(transport_of(parent), options);
    return 0;
}

int local_capabilities(unsigned int* out, git_transport* /*parent*/) {
    *out = GIT_REMOTE_CAPABILITY_TIP_OID | GIT_REMOTE_CAPABILITY_REACHABLE_OID;
    return 0;
}

int local_list(const git_remote_head*** out, size_t* size, git_transport* parent) {
    LocalTransport& transport = transport_of(parent);
    if (!transport.listing.done()) {
        return transport_failed(GIT_ERROR_NET, "the transport has not yet loaded the refs");
    }
    *out = const_cast<const git_remote_head**>(transport.listing.heads());
    *size = transport.listing.size();
    return 0;
}

int local_negotiate(git_transport* parent, git_repository* /*repository*/,
                    const git_remote_head* const* refs, size_t count) {
    LocalTransport& transport = transport_of(parent);
    transport.wanted.clear();
    for (std::size_t i = 0; i < count; ++i) transport.wanted.push_back(refs[i]->oid);
    return 0;
}

int local_download(git_transport* parent, git_repository* repository, git_indexer_progress* stats) {
    LocalTransport& transport = transport_of(parent);
    int code = 0;
    // An origin's object is made in memory as large as it is: one too large for it ends the
    // fetch as libgit2's own reader would.
    try {
        // The fetch learns where origin's history is cut (it may have connected before the
        // fetch began), and the pack stops there.
        if (ShallowCuts* cuts = ShallowCuts::current()) cuts->add(transport.shallow);
        // Origin's side hears libgit2's stop and the stop asked for the work of this thread.
        const StopRequest stop(&transport.cancelled, StopScope::current());
        OriginPack pack(transport.origin.get(), transport.readers, repository, stop);
        pack.cut_at(transport.shallow);
        for (std::size_t i = 0; code == 0 && i < transport.wanted.size(); ++i) {
            code = pack.take(transport.wanted[i]);
        }
        // The annotated tags of origin that name what the local database will then hold, as
        // git's fetch follows them (libgit2 makes their references where the tag option allows).
        std::vector<git_oid> tags;
        transport.listing.each_annotated_tag([&](const git_oid& tag, const git_oid& peeled) {
            if (pack.held(peeled)) tags.push_back(tag);
        });
        for (std::size_t i = 0; code == 0 && i < tags.size(); ++i) code = pack.take(tags[i]);
        return code < 0 ? code : pack.write(stats, transport.progress, transport.progress_payload);
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

int local_is_connected(git_transport* parent) { return transport_of(parent).connected ? 1 : 0; }

void local_cancel(git_transport* parent) { transport_of(parent).cancelled.request(); }

int local_close(git_transport* parent) {
    LocalTransport& transport = transport_of(parent);
    transport.connected = false;
    transport.readers.clear();
    transport.origin.reset();
    return 0;
}

void local_free(git_transport* parent) { delete &transport_of(parent); }

}  // namespace

int read_references_as_listed(git_repository* origin) { return Listing().list(origin); }

int make_local_transport(git_transport** out, git_remote* /*owner*/) {
    auto transport = std::make_unique<LocalTransport>();
    git_transport& parent = transport->parent;
    parent = git_transport{};
    parent.version = GIT_TRANSPORT_VERSION;
    parent.connect = local_connect;
    parent.set_connect_opts = local_set_connect_options;
    parent.capabilities = local_capabilities;
    parent.ls = local_list;
    parent.push = local_push;
    parent.negotiate_fetch = local_negotiate;
    parent.download_pack = local_download;
    parent.is_connected = local_is_connected;
    parent.cancel = local_cancel;
    parent.close = local_close;
    parent.free = local_free;
    *out = &transport.release()->parent;
    return 0;
}

}  // namespace tarvic::git
