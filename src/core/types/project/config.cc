// Reading "project.yaml" straight from its text, and the alias and remote helpers.
#include "core/types/project/config.h"

#include <fmt/format.h>

#include <array>

#include "base/unicode.h"
#include "base/yaml.h"
#include "base/yaml_simple.h"
#include "core/types/reading.h"

namespace tarvic::config {

namespace {

// A key written with nothing after it ("key:"), as opposed to an explicit ~ or null.
bool is_empty_value(const Value& value) {
    // `~` and `null` are nulls with source text, so they fail the last test. An alias is excluded
    // whatever it stands for, because something was written after the key.
    return value.is_null() && !value.is_alias && value.source.empty();
}

rec::R<std::optional<std::string>> optional_text(const rec::MapReader& map, std::string_view key) {
    // read_scalar_text is used in place of read_string, which refuses numbers such as 5.
    return map.optional(key, rec::read_scalar_text);
}

rec::R<std::string> required_text(const rec::MapReader& map, std::string_view key) {
    const Value* value = TRY(map.get(key));
    // Just an absent key is a missing field; a null value goes on to read_scalar_text, whereas
    // optional_text treats it as unset.
    if (!value) return err(rec::missing_field(key, map.mark()));
    return rec::read_scalar_text(*value);
}

// A list key where an empty value reads as the empty list but ~ or null is refused.
template <class Fn>
rec::R<std::vector<rec::ReadType<Fn>>> list_or_empty_value(const rec::MapReader& map,
                                                           std::string_view key, Fn read) {
    using List = std::vector<rec::ReadType<Fn>>;
    const Value* value = TRY(map.get(key));
    // With this test `repositories:` gives an empty list, while `repositories: ~` goes on to
    // read_seq and is refused there.
    if (!value || is_empty_value(*value)) return List{};
    return rec::read_seq(*value, read);
}

rec::R<ImageLimits> read_image_limits(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct ImageLimits"));
    ImageLimits limits;
    // The byte limit is read as 64 bits and the two dimensions as 32. An absent limit stays unset;
    // no default is filled in here.
    limits.max_bytes = TRY(map.optional("maxBytes", rec::read_u64));
    limits.max_width = TRY(map.optional("maxWidth", rec::read_u32));
    limits.max_height = TRY(map.optional("maxHeight", rec::read_u32));
    return limits;
}

rec::R<ImageResolverConfig> read_image_resolver(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct ImageResolverConfig"));
    ImageResolverConfig resolver;
    const Value* type = TRY(map.get("type"));
    // The default applies when the key is absent. A key that is present, even with a null value,
    // goes through read_scalar_text instead.
    resolver.type = type ? TRY(rec::read_scalar_text(*type)) : default_resolver_type();
    resolver.public_dir = TRY(optional_text(map, "publicDir"));
    resolver.absolute = TRY(optional_text(map, "absolute"));
    resolver.relative = TRY(optional_text(map, "relative"));
    return resolver;
}

rec::R<OverlayConfig> read_overlay(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct OverlayConfig"));
    OverlayConfig overlay;
    // Kept as an optional list, so absent `docRoots` can be told apart from an explicit empty
    // sequence.
    overlay.doc_roots = TRY(map.optional(
        "docRoots", [](const Value& v) { return rec::read_seq(v, rec::read_scalar_text); }));
    overlay.image_resolver = TRY(map.optional("imageResolver", read_image_resolver));
    overlay.image_limits = TRY(map.optional("imageLimits", read_image_limits));
    return overlay;
}

rec::R<RepositoryConfig> read_repository(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct RepositoryConfig"));
    RepositoryConfig repository;
    repository.id = TRY(optional_text(map, "id"));
    // The one required key of a repository; its text is not checked against the schemes known to
    // detect_remote_type_from_url.
    repository.remote = TRY(required_text(map, "remote"));
    repository.base_branch = TRY(optional_text(map, "baseBranch"));
    repository.name = TRY(optional_text(map, "name"));
    return repository;
}

// The position of a tag is the case number in read_condition, so a new tag or a change of order
// here needs the same change in that switch.
constexpr std::array<std::string_view, 6> CONDITION_TAGS = {
    "hasBranch", "isActive", "isCheckedOut", "hasActiveSession", "fieldFilter", "templateFilter"};

rec::R<FocusBarCondition> read_condition(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "internally tagged enum FocusBarCondition"));
    // The tag is taken as text, so a number is an unknown variant rather than a wrong type.
    switch (TRY(map.tag_index("type", CONDITION_TAGS))) {
        case 0:
            return FocusBarCondition{FocusBarCondition::HasBranch{}};
        // `isActive` and `isCheckedOut` are two spellings of one condition; the result does not
        // record which was used.
        case 1:
        case 2:
            return FocusBarCondition{FocusBarCondition::IsActive{}};
        case 3:
            return FocusBarCondition{FocusBarCondition::HasActiveSession{}};
        case 4: {
            // `field` is read before `filter`, so when both are bad the error is about `field`.
            std::string field = TRY(map.required("field", rec::read_string));
            FieldFilter filter = TRY(map.required("filter", read_field_filter));
            return FocusBarCondition{
                FocusBarCondition::FieldFilter{std::move(field), std::move(filter)}};
        }
        // This is index 5, `templateFilter`. An unknown tag does not get here, because tag_index
        // fails first and TRY returns its error.
        default:
            return FocusBarCondition{
                FocusBarCondition::TemplateFilter{TRY(map.required("template", rec::read_string))}};
    }
}

rec::R<ProjectConfig> read_project_config(const Value& value) {
    ProjectConfig config;
    if (is_empty_value(value)) return config;  // a document with no content
    auto map = TRY(rec::MapReader::open(value, "struct ProjectConfig"));
    // Keys are read in this fixed order and the first failure ends the read, so a file with
    // several bad keys reports the one that comes first here, not the one highest in the file.
    config.id = TRY(optional_text(map, "id"));
    config.name = TRY(optional_text(map, "name"));
    config.alias = TRY(optional_text(map, "alias"));
    config.color = TRY(optional_text(map, "color"));
    config.focus_bar_filter = TRY(map.optional("focusBarFilter", read_focus_bar_filter));
    config.worktree_path = TRY(optional_text(map, "worktreePath"));
    config.base_branch = TRY(optional_text(map, "baseBranch"));
    config.overlay = TRY(map.optional("overlay", read_overlay));
    // Unlike the optional keys above, an explicit null is refused here, while a bare
    // `repositories:` is an empty list.
    config.repositories = TRY(list_or_empty_value(map, "repositories", read_repository));
    return config;
}

}  // namespace

rec::R<FocusBarFilter> read_focus_bar_filter(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct FocusBarFilter"));
    const Value* conditions = TRY(map.get("conditions"));
    // `conditions` has to be written, but may be left empty: without the key the filter is
    // refused, while a bare `conditions:` gives a filter with no conditions.
    if (!conditions) return err(rec::missing_field("conditions", map.mark()));
    FocusBarFilter filter;
    if (!is_empty_value(*conditions)) {
        filter.conditions = TRY(rec::read_seq(*conditions, read_condition));
    }
    return filter;
}

rec::R<ProjectConfig> parse_project_config(std::string_view text) {
    // Most project files are in the simple form, which is one document and needs no libyaml.
    if (std::optional<Value> simple = yaml::parse_simple_mapping(text, 1)) {
        // Both parsing paths end in read_project_config, so the rules for keys are the same
        // whichever parser handled the text.
        return read_project_config(*simple);
    }
    // Reached when the simple parser returns nothing, which means the text is outside its form,
    // not that it is bad YAML.
    auto documents = yaml::parse_stream(text);
    // Just the parser's message is carried over; the error gets a default Mark.
    if (!documents) return err(rec::custom(documents.error().message, Mark{}));
    // A stream with no document at all is an error, unlike a document with no content, which
    // read_project_config turns into a default config.
    if (documents->empty()) return err(rec::custom("EOF while parsing a value", Mark{}));
    if (documents->size() > 1) {
        return err(rec::custom(
            "deserializing from YAML containing more than one document is not supported", Mark{}));
    }
    return read_project_config(documents->front());
}

// Takes the first three letters in upper case and skips everything else: "a1-bcd" gives "ABC",
// with 1 and - passed over and d never reached. A name with fewer letters gives a shorter alias,
// and one with none gives an empty string.
std::string ProjectConfig::default_alias_from_name(std::string_view name) {
    std::string alias;
    int taken = 0;
    for (std::size_t pos = 0; pos < name.size() && taken < 3;) {
        std::size_t start = pos;
        // decode_next moves pos past the character, so start to pos spans all of its bytes, also
        // when a letter takes several in UTF-8.
        char32_t c = unicode::decode_next(name, pos);
        if (!unicode::is_alphabetic(c)) continue;
        alias += unicode::to_upper(name.substr(start, pos - start));
        // Counts letters, not the length of alias, which grows faster when a letter takes more
        // than one byte.
        ++taken;
    }
    return alias;
}

std::string default_resolver_type() { return "vite"; }

// Looks at the start of the text alone and is case-sensitive. "/srv/repo" is Local, while a
// relative path such as "../repo" matches no prefix and is an error.
Result<RemoteType, std::string> detect_remote_type_from_url(std::string_view url) {
    struct Prefix {
        std::string_view text;
        RemoteType type;
    };
    static constexpr std::array<Prefix, 6> PREFIXES = {{
        {"git@", RemoteType::Ssh},
        {"ssh://", RemoteType::Ssh},
        {"https://", RemoteType::Https},
        {"http://", RemoteType::Https},
        {"/", RemoteType::Local},
        {"file://", RemoteType::Local},
    }};
    for (const Prefix& prefix : PREFIXES) {
        if (url.starts_with(prefix.text)) return prefix.type;
    }
    return err(fmt::format("Unrecognized remote URL scheme: {}", url));
}

}  // namespace tarvic::config
