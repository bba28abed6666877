// Image resolution by preset or path template.
#include "dev/image_resolver.h"

#include <filesystem>

#include "base/utf8.h"
#include "core/types/project/config.h"

namespace tarvic::dev {
namespace {

ResolveError invalid(std::string message) {
    return {ResolveError::Kind::Invalid, std::move(message)};
}

// These names appear in the error messages that resolve_raw and resolve_markdown build.
std::string_view display_name(Preset preset) {
    switch (preset) {
        case Preset::Vite:
            return "Vite";
        case Preset::Docusaurus:
            return "Docusaurus";
        case Preset::MkDocs:
            return "MkDocs";
        case Preset::Custom:
            return "Custom";
    }
    return "Vite";
}

// An absolute `rest` would replace `base` altogether under the path operator, which is why callers
// cut the leading slash from a URL first. An empty `base` gives `rest` alone, so an image beside a
// top-level file keeps its bare name.
std::string join(const std::string& base, const std::string& rest) {
    return (std::filesystem::path(base) / rest).string();
}

// "docs/guide/page.md" gives "docs/guide"; a name without a slash gives "", meaning the working
// directory itself.
std::string directory_of(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Removes one leading "./", so that "./img/a.png" joined to "docs" reads "docs/img/a.png" and not
// "docs/./img/a.png".
std::string without_dot_slash(const std::string& url) {
    return url.size() > 1 && url.starts_with("./") ? url.substr(2) : url;
}

// Searches the original text and collects the outcome in `out`, so a replacement that itself
// contains `from` is not expanded again and cannot make the loop endless. `from` must not be
// empty: the position would then stop advancing.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos;
         pos = hit + from.size()) {
        out.append(text, pos, hit - pos).append(to);
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// A raw URL comes without the Markdown file that resolve_markdown takes the workspace from, so
// there is no default directory here and `public_dir` must be set.
Result<std::string, ResolveError> resolve_raw(const std::optional<std::string>& public_dir,
                                              Preset preset, const std::string& url) {
    if (!url.starts_with("/")) {
        return err(invalid("raw <img src> must be an absolute path, got: " + url));
    }
    if (!public_dir) {
        // The leaf serves the hint in the message; no path is built from it.
        const std::string leaf = preset == Preset::Docusaurus ? "static" : "public";
        return err(
            invalid("raw <img src> can't be resolved without `overlay.imageResolver.publicDir` in "
                    "project.yaml (preset: " +
                    std::string(display_name(preset)) +
                    "). Set it to the directory absolute URLs anchor at \u2014 typically `" + leaf +
                    "` for this preset."));
    }
    return join(*public_dir, url.substr(1));
}

// An absolute URL goes under `public_dir` if set, else under the preset's leaf in the file's
// workspace: with Vite, "/img/a.png" in "site/docs/page.md" becomes "site/public/img/a.png". A
// relative URL depends on the file's directory alone, whatever the preset and `public_dir`.
Result<std::string, ResolveError> resolve_markdown(const std::optional<std::string>& public_dir,
                                                   Preset preset, const std::string& file,
                                                   const std::string& url) {
    if (url.starts_with("/")) {
        if (public_dir) return join(*public_dir, url.substr(1));
        if (preset == Preset::Vite || preset == Preset::Docusaurus) {
            const std::string leaf = preset == Preset::Vite ? "public" : "static";
            const std::string prefix = workspace_prefix(file);
            const std::string base = prefix.empty() ? leaf : prefix + "/" + leaf;
            return join(base, url.substr(1));
        }
        return err(invalid("no publicDir configured and preset " +
                           std::string(display_name(preset)) + " has no default leaf"));
    }
    return join(directory_of(file), without_dot_slash(url));
}

}  // namespace

// A leading slash gives an empty prefix, for which resolve_markdown uses the bare leaf.
std::string workspace_prefix(const std::string& file) {
    const auto slash = file.find('/');
    return slash == std::string::npos ? file : file.substr(0, slash);
}

ImageResolver ImageResolver::from_config(const std::optional<config::ImageResolverConfig>& config) {
    ImageResolver resolver;
    if (!config) return resolver;
    const std::string& type = config->type;
    // The match is exact and case-sensitive. Hugo shares the Docusaurus preset, whose default leaf
    // is "static", so messages for it say Docusaurus.
    if (type == "docusaurus" || type == "hugo") {
        resolver.preset = Preset::Docusaurus;
    } else if (type == "mkdocs") {
        resolver.preset = Preset::MkDocs;
    } else if (type == "custom") {
        resolver.preset = Preset::Custom;
    }
    resolver.public_dir = config->public_dir;
    // Templates are copied for all types, but resolve() reads them under Custom alone, where
    // `public_dir` in turn has no effect.
    resolver.absolute_template = config->absolute;
    resolver.relative_template = config->relative;
    return resolver;
}

Result<std::string, ResolveError> ImageResolver::resolve(const ResolveIntent& intent) const {
    const auto* markdown = std::get_if<MarkdownIntent>(&intent);
    const std::string& url = markdown ? markdown->src : std::get<RawIntent>(intent).src;
    if (url.empty()) return err(invalid("empty URL"));
    if (url.starts_with("data:") || url.starts_with("http://") || url.starts_with("https://")) {
        return err(ResolveError{ResolveError::Kind::CrossOrigin, url});
    }
    std::string path;
    if (preset == Preset::Custom) {
        // A raw intent has no file, so both placeholders expand to nothing:
        // "{sourceDir}/assets/{path}" with "x.png" gives "/assets/x.png".
        const std::string source_dir = markdown ? directory_of(markdown->file) : std::string();
        const std::string prefix = markdown ? workspace_prefix(markdown->file) : std::string();
        const bool absolute = url.starts_with("/");
        const std::optional<std::string>& chosen = absolute ? absolute_template : relative_template;
        if (!chosen) {
            return err(ResolveError{ResolveError::Kind::MissingTemplate,
                                    absolute ? "absolute" : "relative"});
        }
        path = *chosen;
        replace_all(path, "{path}", absolute ? url.substr(1) : without_dot_slash(url));
        replace_all(path, "{sourceDir}", source_dir);
        replace_all(path, "{workspacePrefix}", prefix);
        if (path.empty()) return err(invalid("expanded template was empty"));
    } else if (markdown) {
        path = TRY(resolve_markdown(public_dir, preset, markdown->file, url));
    } else {
        path = TRY(resolve_raw(public_dir, preset, url));
    }
    // Runs on the finished path, so a ".." is caught whether it came from the URL, a template or
    // `public_dir`. Whole components are compared: "a..b.png" passes, while
    // "docs/guide/../img/a.png" is refused even though it would stay inside "docs".
    for (const auto& component : std::filesystem::path(path)) {
        if (component == "..") return err(invalid(utf8::lossy(path)));
    }
    return path;
}

}  // namespace tarvic::dev
