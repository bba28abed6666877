// The transport that fetches from an origin on a local path through the strict loose reader and
// the checked pack reader (git/fetch/checked_packs.h): the origin is opened as every repository
// handle is (git/objects/loose_backend.h), its references are listed as libgit2's local transport
// lists them, and a fetch takes the objects reachable from the wanted tips that the local object
// database lacks, and the annotated tags naming what it then holds, packed into it as a fetched
// pack is.
#pragma once

struct git_remote;
struct git_repository;
struct git_transport;

namespace tarvic::git {

// A transport of `owner` that fetches from the folder its URL names (local_origin::folder_of);
// libgit2 owns it and frees it through its own `free`. Returns 0.
int make_local_transport(git_transport** out, git_remote* owner);

// Reads the references of `origin` as that transport, and libgit2's own local transport, read them
// on connecting: each one resolved, a tag's object read and peeled. Returns libgit2's code.
int read_references_as_listed(git_repository* origin);

}  // namespace tarvic::git
