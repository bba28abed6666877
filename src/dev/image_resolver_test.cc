/*
 * Checks the resolver through its two public entry points: from_config turns settings into a
 * preset, and resolve turns an intent into a path or an error. The resolver() helper builds the
 * settings, and two tables then run one intent per row, the first expecting exact paths and the
 * second the error's kind and exact text. No files are needed, since resolving works on strings
 * alone. A change to the wording of a refusal therefore has to be made in the table too.
 */
#include "dev/image_resolver.h"

#include <gtest/gtest.h>

#include "core/types/project/config.h"

namespace tarvic::dev {
namespace {

// The optional arguments are positional, so `{}, {}, "x"` after the type sets the relative
// template alone. Building through from_config means the table rows exercise the type mapping as
// well.
ImageResolver resolver(std::string type, std::optional<std::string> public_dir = {},
                       std::optional<std::string> absolute = {},
                       std::optional<std::string> relative = {}) {
    config::ImageResolverConfig config;
    config.type = std::move(type);
    config.public_dir = std::move(public_dir);
    config.absolute = std::move(absolute);
    config.relative = std::move(relative);
    return ImageResolver::from_config(config);
}

TEST(ImageResolver, PresetsByType) {
    EXPECT_EQ(ImageResolver::from_config(std::nullopt).preset, Preset::Vite);
    // "Hugo" with a capital is an unknown type and falls back to Vite, unlike "hugo" below.
    for (const char* vite : {"vite", "next", "Hugo", "jekyll"}) {
        EXPECT_EQ(resolver(vite).preset, Preset::Vite) << vite;
    }
    EXPECT_EQ(resolver("hugo").preset, Preset::Docusaurus);
    EXPECT_EQ(resolver("docusaurus").preset, Preset::Docusaurus);
    EXPECT_EQ(resolver("mkdocs").preset, Preset::MkDocs);
    EXPECT_EQ(resolver("custom").preset, Preset::Custom);
}

TEST(ImageResolver, ResolvesByPreset) {
    struct Case {
        ImageResolver resolver;
        ResolveIntent intent;
        std::string want;
    };
    // Both helpers name the variant's type explicitly, so a table row reads as file and URL, or as
    // URL alone.
    const auto md = [](std::string file, std::string src) {
        return ResolveIntent(MarkdownIntent{std::move(file), std::move(src)});
    };
    const auto raw = [](std::string src) { return ResolveIntent(RawIntent{std::move(src)}); };
    // The README.md row pins what happens to a file without a directory: its whole name counts as
    // the workspace prefix. The two "site/assets" rows show a configured directory used as it
    // stands, with no workspace put before it. The raw custom row keeps its leading slash because
    // {sourceDir} is empty there.
    const Case cases[] = {
        {resolver("vite"), md("site/docs/page.md", "/img/a.png"), "site/public/img/a.png"},
        {resolver("docusaurus"), md("site/docs/page.md", "/img/a.png"), "site/static/img/a.png"},
        {resolver("vite"), md("README.md", "/img/a.png"), "README.md/public/img/a.png"},
        {resolver("vite", "site/assets"), md("docs/a.md", "/img/a.png"), "site/assets/img/a.png"},
        {resolver("vite", "site/assets"), raw("/img/a.png"), "site/assets/img/a.png"},
        {resolver("vite"), md("docs/guide/page.md", "./img/a.png"), "docs/guide/img/a.png"},
        {resolver("mkdocs"), md("docs/a.md", "img/a.png"), "docs/img/a.png"},
        {resolver("custom", {}, {}, "{sourceDir}/assets/{path}"), md("docs/a.md", "./x.png"),
         "docs/assets/x.png"},
        {resolver("custom", {}, {}, "{sourceDir}/assets/{path}"), raw("x.png"), "/assets/x.png"},
        {resolver("custom", {}, "{workspacePrefix}/pub/{path}"), md("site/a.md", "/i/x.png"),
         "site/pub/i/x.png"},
    };
    for (const Case& c : cases) {
        auto path = c.resolver.resolve(c.intent);
        // A fatal assertion, because the next line dereferences the result; it ends the test at
        // the first row that fails.
        ASSERT_TRUE(path.ok()) << c.want << ": " << path.error().text;
        EXPECT_EQ(*path, c.want);
    }
}

TEST(ImageResolver, Refusals) {
    using Kind = ResolveError::Kind;
    struct Case {
        ImageResolver resolver;
        ResolveIntent intent;
        Kind kind;
        // Depends on the kind: the URL, the name of the lacking template, or the message.
        std::string text;
    };
    // The raw "img/a.png" row has a directory configured, so it shows that a relative raw URL is
    // refused regardless. The "../img/a.png" row expects the joined path, not the URL, since the
    // ".." check comes after joining. In the "/x" row the absolute template does not stand in for
    // the relative one.
    const Case cases[] = {
        {resolver("vite"), RawIntent{""}, Kind::Invalid, "empty URL"},
        {resolver("vite"), RawIntent{"data:image/png;base64,AA"}, Kind::CrossOrigin,
         "data:image/png;base64,AA"},
        {resolver("vite"), MarkdownIntent{"a.md", "https://x/y.png"}, Kind::CrossOrigin,
         "https://x/y.png"},
        {resolver("vite"), MarkdownIntent{"docs/guide/page.md", "../img/a.png"}, Kind::Invalid,
         "docs/guide/../img/a.png"},
        {resolver("vite", "pub"), RawIntent{"img/a.png"}, Kind::Invalid,
         "raw <img src> must be an absolute path, got: img/a.png"},
        {resolver("docusaurus"), RawIntent{"/a.png"}, Kind::Invalid,
         "raw <img src> can't be resolved without `overlay.imageResolver.publicDir` in "
         "project.yaml (preset: Docusaurus). Set it to the directory absolute URLs anchor at "
         "\u2014 typically `static` for this preset."},
        {resolver("mkdocs"), MarkdownIntent{"docs/a.md", "/a.png"}, Kind::Invalid,
         "no publicDir configured and preset MkDocs has no default leaf"},
        {resolver("custom"), RawIntent{"/a.png"}, Kind::MissingTemplate, "absolute"},
        {resolver("custom", {}, "/x"), RawIntent{"a.png"}, Kind::MissingTemplate, "relative"},
        {resolver("custom", {}, {}, "{workspacePrefix}"), RawIntent{"a.png"}, Kind::Invalid,
         "expanded template was empty"},
    };
    for (const Case& c : cases) {
        auto path = c.resolver.resolve(c.intent);
        // error() is read below, so a row that unexpectedly resolves has to stop the test here.
        ASSERT_FALSE(path.ok()) << c.text;
        EXPECT_EQ(path.error().kind, c.kind) << c.text;
        EXPECT_EQ(path.error().text, c.text);
    }
}

}  // namespace
}  // namespace tarvic::dev
