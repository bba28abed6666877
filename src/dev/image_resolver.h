// Where the file behind a page image lives in the working copy: from the URL the page shows and,
// when known, the Markdown file that references it, after the site generator's conventions or
// the project's own path templates. Pure: the file system is never consulted.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.h"

namespace tarvic::config {
struct ImageResolverConfig;
}

namespace tarvic::dev {

enum class Preset { Vite, Docusaurus, MkDocs, Custom };

struct ResolveError {
    enum class Kind { CrossOrigin, MissingTemplate, Invalid };
    Kind kind = Kind::Invalid;
    // The URL (CrossOrigin), the template's name (MissingTemplate) or the message (Invalid).
    std::string text;
};

struct MarkdownIntent {
    std::string file;  // the Markdown file, relative to the server's working directory
    std::string src;   // the URL as written in it
};
struct RawIntent {
    std::string src;  // the URL of the page's img element
};
using ResolveIntent = std::variant<MarkdownIntent, RawIntent>;

// The first "/"-separated component of a path ("" for an empty one).
std::string workspace_prefix(const std::string& file);

struct ImageResolver {
    std::optional<std::string> public_dir;
    std::optional<std::string> absolute_template;
    std::optional<std::string> relative_template;
    Preset preset = Preset::Vite;

    // Absent settings give Vite without a directory or templates; an unknown type gives Vite.
    static ImageResolver from_config(const std::optional<config::ImageResolverConfig>& config);

    // The image's path, relative to the server's working directory unless a setting made it
    // absolute.
    Result<std::string, ResolveError> resolve(const ResolveIntent& intent) const;
};

}  // namespace tarvic::dev
