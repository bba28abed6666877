// Tests of reading "project.yaml", the focus-bar filter, the alias and remote-kind helpers.
#include "core/types/project/config.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic::config {
namespace {

using testing::message_of;

// Feeds YAML texts to parse_project_config and compares the resulting records, or the refusals,
// with what each text should give; tables at the end do the same for the alias and remote-kind
// helpers. Texts that must parse go through read_ok, which reports a failure together with the
// text and the reader's message, then hands back a default ProjectConfig so that the calling test
// can go on. Refusal tables turn the result into its message and compare the start of it, so the
// rest of a message may change without breaking them.
ProjectConfig read_ok(std::string_view text) {
    auto config = parse_project_config(text);
    EXPECT_TRUE(config.ok()) << text << ": " << message_of(config);
    return config.ok() ? *config : ProjectConfig{};
}

TEST(ProjectConfig, ReadsEveryKey) {
    // The colour is quoted because a plain `#` after a space would start a YAML comment and leave
    // the key null. The unquoted 2024 in `docRoots` is there to be read as text.
    ProjectConfig config = read_ok(
        "id: p-1\n"
        "name: Tarvic\n"
        "alias: TRV\n"
        "color: '#ff0000'\n"
        "worktreePath: ../wt\n"
        "baseBranch: main\n"
        "focusBarFilter:\n"
        "  conditions:\n"
        "    - type: hasBranch\n"
        "    - type: templateFilter\n"
        "      template: task\n"
        "overlay:\n"
        "  docRoots: [docs, 2024]\n"
        "  imageResolver: {type: custom, publicDir: public, absolute: '/a/{path}', relative: r}\n"
        "  imageLimits: {maxBytes: 1024, maxWidth: 0, maxHeight: 4294967295}\n"
        "repositories:\n"
        "  - remote: git@example.org:a/b.git\n"
        "    id: r1\n"
        "    baseBranch: dev\n"
        "    name: b\n");
    EXPECT_EQ(config.id, "p-1");
    EXPECT_EQ(config.name, "Tarvic");
    EXPECT_EQ(config.alias, "TRV");
    EXPECT_EQ(config.color, "#ff0000");
    EXPECT_EQ(config.worktree_path, "../wt");
    EXPECT_EQ(config.base_branch, "main");
    // ASSERT stops the test here, since the following lines dereference the optional and index the
    // second condition.
    ASSERT_TRUE(config.focus_bar_filter);
    ASSERT_EQ(config.focus_bar_filter->conditions.size(), 2u);
    EXPECT_EQ(config.focus_bar_filter->conditions[1],
              FocusBarCondition{FocusBarCondition::TemplateFilter{"task"}});
    ASSERT_TRUE(config.overlay);
    EXPECT_EQ(config.overlay->doc_roots, (std::vector<std::string>{"docs", "2024"}));
    EXPECT_EQ(config.overlay->image_resolver,
              (ImageResolverConfig{"custom", "public", "/a/{path}", "r"}));
    // A limit of 0 is a set value, not an unset one. 4294967295 is the largest 32-bit number; one
    // more is refused in the Refusals table below.
    EXPECT_EQ(config.overlay->image_limits, (ImageLimits{1024, 0, 4294967295u}));
    // The braces follow the member order of RepositoryConfig (id, remote, base branch, name), not
    // the key order of the text, where `remote` comes first.
    EXPECT_EQ(config.repositories,
              (std::vector<RepositoryConfig>{{"r1", "git@example.org:a/b.git", "dev", "b"}}));
}

TEST(ProjectConfig, DocumentCountAndShape) {
    // Empty text and a lone comment hold no document, while the `---` below makes two; the reader
    // wants exactly one.
    EXPECT_FALSE(parse_project_config("").ok());
    EXPECT_FALSE(parse_project_config("# only a comment\n\n").ok());
    EXPECT_FALSE(parse_project_config("id: a\n---\nid: b\n").ok());
    // A written null is a scalar, so it is refused like the sequence and the plain text after it.
    // It does not count as a document without content.
    EXPECT_FALSE(parse_project_config("null\n").ok());
    EXPECT_FALSE(parse_project_config("~\n").ok());
    EXPECT_FALSE(parse_project_config("- a\n").ok());
    EXPECT_FALSE(parse_project_config("text\n").ok());
    EXPECT_FALSE(parse_project_config("id: [unclosed\n").ok());
    // The `---` opens one document with nothing in it, which gives a record with nothing set. A
    // failed read would return an equal record, so it is the check inside read_ok that tells the
    // two apart.
    EXPECT_EQ(read_ok("---\n"), ProjectConfig{});
    EXPECT_EQ(read_ok("---\n# nothing else\n"), ProjectConfig{});
}

TEST(ProjectConfig, TextKeysTakeAnyScalarAsWritten) {
    struct Case {
        const char* yaml;
        std::optional<std::string> name;
    };
    // Numbers and booleans keep their spelling: 1.50 keeps its last zero and 0x1F does not become
    // 31. Quoting decides about null: 'null' and "~" are text, the plain forms leave the name
    // unset, and '' is a set but empty name. The block scalar keeps both of its line breaks.
    const Case cases[] = {
        {"name: 2024", "2024"},
        {"name: true", "true"},
        {"name: 1.50", "1.50"},
        {"name: 0x1F", "0x1F"},
        {"name: ''", ""},
        {"name: 'null'", "null"},
        {"name: \"~\"", "~"},
        {"name:", std::nullopt},
        {"name: ~", std::nullopt},
        {"name: null", std::nullopt},
        {"name: Null", std::nullopt},
        {"name: NULL", std::nullopt},
        {"name: |\n  two\n  lines\n", "two\nlines\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_ok(c.yaml).name, c.name) << c.yaml;
    EXPECT_EQ(read_ok("id: 123").id, "123");
}

TEST(ProjectConfig, SimpleFilesReadAsLibyamlReadsThem) {
    // A comment line takes a text out of the simple form, to the general reader.
    const char* texts[] = {
        "id: p-1\nname: Tarvic\nalias: TRV\n",
        "id: 123\nbaseBranch: main\nworktreePath: ../wt\n",
        "id: p\nalias:\n  - A\n",
        "id: p\noverlay: plain\n",
        "id: p\nrepositories:\n  - git@example.org:a/b.git\n",
        "name: true\nunknownKey: 7\n",
        "id: a\nid: b\n",
    };
    for (const char* text : texts) {
        // The added comment holds no data and stands at the end, so it shifts no position; both
        // readers must therefore agree on the record or on the error.
        auto simple = parse_project_config(text);
        auto general = parse_project_config(std::string(text) + "# end\n");
        // This must be an ASSERT: the branches below look at the outcome of `simple` alone and
        // then use `general` as if it had the same one.
        ASSERT_EQ(simple.ok(), general.ok()) << text;
        if (simple.ok()) {
            EXPECT_EQ(*simple, *general) << text;
        } else {
            // For a refused text such as the one with `id` twice, the message, line and column
            // must all match, so a user cannot notice which reader handled the file.
            EXPECT_EQ(simple.error().message, general.error().message) << text;
            EXPECT_EQ(simple.error().mark.line, general.error().mark.line) << text;
            EXPECT_EQ(simple.error().mark.column, general.error().mark.column) << text;
        }
    }
}

TEST(ProjectConfig, EmptyAliasDiffersFromUnsetAlias) {
    // A key without a value is null and leaves the alias unset; quotes make it an empty string,
    // which callers can tell apart.
    EXPECT_EQ(read_ok("alias:").alias, std::nullopt);
    EXPECT_EQ(read_ok("alias: ''").alias, "");
}

TEST(ProjectConfig, NestedRecordsAndDefaults) {
    // Leaving out `type` inside a present resolver fills in "vite", while the other missing keys
    // stay unset.
    EXPECT_EQ(read_ok("overlay: {imageResolver: {publicDir: p}}").overlay->image_resolver,
              (ImageResolverConfig{"vite", "p", std::nullopt, std::nullopt}));
    EXPECT_EQ(read_ok("overlay: {imageResolver: {}}").overlay->image_resolver->type, "vite");
    // A null resolver leaves the whole record unset, so no default type appears. In the next case
    // the record exists and `type` is present without a value: that gives empty text, because the
    // default applies to an absent key.
    EXPECT_EQ(read_ok("overlay:\n  imageResolver:\n").overlay->image_resolver, std::nullopt);
    EXPECT_EQ(read_ok("overlay:\n  imageResolver: {type: }").overlay->image_resolver->type, "");
    EXPECT_EQ(read_ok("overlay: ~").overlay, std::nullopt);
    // The overlay itself is set here, with every member unset, unlike `overlay: ~` above, which
    // leaves no overlay.
    EXPECT_EQ(read_ok("overlay: {imageLimits: ~, docRoots: }").overlay, OverlayConfig{});
    EXPECT_EQ(read_ok("focusBarFilter: null").focus_bar_filter, std::nullopt);
    // A key with nothing after it counts as an empty list, yet a written `~` or `null` is refused
    // in the table below.
    EXPECT_TRUE(read_ok("repositories:").repositories.empty());
    // `remote` is required, but being present is enough: without a value it reads as empty text.
    // Leaving the key out is the error.
    EXPECT_EQ(read_ok("repositories: [{remote: }]").repositories[0].remote, "");
    EXPECT_EQ(read_ok("extra:\n  nested: {deep: [1, 2]}\nname: n").name, "n");
    // Unknown keys are skipped even when repeated; only known keys count as duplicates.
    EXPECT_EQ(read_ok("extra: 1\nextra: 2\nname: n").name, "n");
}

TEST(ProjectConfig, Refusals) {
    struct Case {
        const char* yaml;
        const char* message_prefix;
    };
    // Unlike text keys, limits do not convert: the quoted '5' is a string and is refused, as is
    // 1.5. 4294967296 is one past the 32-bit range, and -1 does not fit an unsigned limit. A text
    // key takes scalars but no sequence or mapping.
    const Case cases[] = {
        {"name: a\nname: b", "duplicate field `name`"},
        {"name: [a]", "invalid type: sequence"},
        {"name: {a: b}", "invalid type: map"},
        {"overlay:\n  imageLimits: {maxWidth: 4294967296}", "invalid value: integer `4294967296`"},
        {"overlay:\n  imageLimits: {maxBytes: -1}", "invalid value: integer `-1`"},
        {"overlay:\n  imageLimits: {maxBytes: '5'}", "invalid type: string \"5\""},
        {"overlay:\n  imageLimits: {maxHeight: 1.5}", "invalid type: floating point `1.5`"},
        {"overlay:\n  docRoots: a", "invalid type: string \"a\""},
        {"overlay:\n  docRoots: [[a]]", "invalid type: sequence"},
        {"overlay: [a]", "invalid type: sequence"},
        {"repositories: ~", "invalid type: unit value"},
        {"repositories: null", "invalid type: unit value"},
        {"repositories: [{id: r}]", "missing field `remote`"},
        {"repositories: [a]", "invalid type: string \"a\""},
        {"focusBarFilter: {}", "missing field `conditions`"},
        {"focusBarFilter: {conditions: [], conditions: []}", "duplicate field `conditions`"},
    };
    for (const Case& c : cases) {
        std::string message = message_of(parse_project_config(c.yaml));
        EXPECT_TRUE(message.starts_with(c.message_prefix)) << c.yaml << " gave " << message;
    }
}

TEST(ProjectConfig, ErrorsCarryThePosition) {
    auto config = parse_project_config("name: a\nrepositories:\n  - id: r\n");
    ASSERT_FALSE(config.ok());
    // The missing `remote` must come with a line set; which line it is stays unpinned here.
    EXPECT_NE(config.error().mark.line, 0u);
}

TEST(FocusBarFilter, Conditions) {
    // The text also carries keys that must be ignored: `other` beside `conditions`, and `template`
    // on a `hasBranch` condition. The template is quoted because a plain 7 is refused.
    FocusBarFilter filter =
        *read_ok(
             "focusBarFilter:\n"
             "  other: 1\n"
             "  conditions:\n"
             "    - type: isCheckedOut\n"
             "    - {type: isActive}\n"
             "    - {type: hasBranch, template: t}\n"
             "    - {type: hasActiveSession}\n"
             "    - {type: templateFilter, template: '7'}\n"
             "    - type: fieldFilter\n"
             "      field: status\n"
             "      filter: {type: in, values: [open], includeCurrentUser: true}\n")
             .focus_bar_filter;
    // FieldFilter here is the one from the enclosing tarvic namespace, the inner filter; the
    // condition that wraps it is FocusBarCondition::FieldFilter. The value list starts empty and
    // is filled below by read_field_value, so the expected value has the form that the reader
    // gives to `open`.
    FieldFilter in{FieldFilter::In{{}, true}};
    std::get<FieldFilter::In>(in.variant)
        .values.push_back(read_field_value(testing::yaml_value("open")).value());
    // Conditions keep the order of the text. The first two are equal because `isCheckedOut` and
    // `isActive` give the same variant.
    EXPECT_EQ(filter.conditions, (std::vector<FocusBarCondition>{
                                     {FocusBarCondition::IsActive{}},
                                     {FocusBarCondition::IsActive{}},
                                     {FocusBarCondition::HasBranch{}},
                                     {FocusBarCondition::HasActiveSession{}},
                                     {FocusBarCondition::TemplateFilter{"7"}},
                                     {FocusBarCondition::FieldFilter{"status", in}},
                                 }));
    EXPECT_TRUE(read_ok("focusBarFilter:\n  conditions:\n").focus_bar_filter->conditions.empty());
}

TEST(FocusBarFilter, Refusals) {
    // The message lists the tags in this order, the second spelling `isCheckedOut` included, so a
    // new tag or a reordering must be repeated here.
    const std::string variants =
        "expected one of `hasBranch`, `isActive`, `isCheckedOut`, `hasActiveSession`, "
        "`fieldFilter`, `templateFilter`";
    struct Case {
        std::string conditions;
        std::string message_prefix;
    };
    // Tags are case-sensitive, so `HasBranch` is unknown, and a plain 3 is taken as the text of a
    // tag. The other text fields are strict: `template: 7` and `field: true` are refused, though a
    // project name would accept both.
    const Case cases[] = {
        {"~", "invalid type: unit value"},
        {"[hasBranch]", "invalid type: string \"hasBranch\""},
        {"[{template: t}]", "missing field `type`"},
        {"[{type: hasBranch, type: hasBranch}]", "duplicate field `type`"},
        {"[{type: HasBranch}]", "unknown variant `HasBranch`, " + variants},
        {"[{type: 3}]", "unknown variant `3`, " + variants},
        {"[{type: templateFilter}]", "missing field `template`"},
        {"[{type: templateFilter, template: 7}]", "invalid type: integer `7`"},
        {"[{type: templateFilter, template: ~}]", "invalid type: unit value"},
        {"[{type: fieldFilter, field: status}]", "missing field `filter`"},
        {"[{type: fieldFilter, filter: {type: exists, exists: true}}]", "missing field `field`"},
        {"[{type: fieldFilter, field: true, filter: {type: exists, exists: true}}]",
         "invalid type: boolean `true`"},
        {"[{type: fieldFilter, field: s, filter: {type: exists, exists: 'true'}}]",
         "invalid type: string \"true\""},
    };
    for (const Case& c : cases) {
        // The valid `name` in front shows that one bad condition fails the whole file instead of
        // merely dropping the filter.
        std::string yaml = "name: kept\nfocusBarFilter:\n  conditions: " + c.conditions + "\n";
        std::string message = message_of(parse_project_config(yaml));
        EXPECT_TRUE(message.starts_with(c.message_prefix)) << yaml << " gave " << message;
    }
}

TEST(DefaultAlias, FirstThreeAlphabeticCharactersInUpperCase) {
    struct Case {
        const char* name;
        const char* alias;
    };
    // Three characters are counted before upper-casing, so "ßab" gives four letters, as ß becomes
    // SS. Characters count, not bytes: "日本語" is nine bytes long. The invalid byte \xff is skipped
    // and C still becomes the third letter; that literal is split because `c` and `d` are hex
    // digits and would otherwise join the escape.
    const Case cases[] = {
        {"my-project", "MYP"},
        {"a1", "A"},
        {"2024", ""},
        {"", ""},
        {"ßab", "SSAB"},
        {"été 2", "ÉTÉ"},
        {"x-y z", "XYZ"},
        {"日本語テキスト", "日本語"},
        {"ab\xff"
         "cd",
         "ABC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectConfig::default_alias_from_name(c.name), c.alias) << c.name;
    }
}

TEST(RemoteType, ByPrefix) {
    struct Case {
        const char* url;
        std::optional<RemoteType> type;
    };
    const Case cases[] = {
        {"git@github.com:a/b.git", RemoteType::Ssh},
        {"ssh://git@host/a.git", RemoteType::Ssh},
        {"https://host/a.git", RemoteType::Https},
        {"http://host/a.git", RemoteType::Https},
        {"/srv/git/a.git", RemoteType::Local},
        {"file:///srv/git/a.git", RemoteType::Local},
        {"HTTPS://host/a.git", std::nullopt},
        {"../repo", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto type = detect_remote_type_from_url(c.url);
        if (c.type) {
            ASSERT_TRUE(type.ok()) << c.url;
            EXPECT_EQ(*type, *c.type) << c.url;
        } else {
            ASSERT_FALSE(type.ok()) << c.url;
            // The whole message is compared here, so for the empty URL it must end right after the
            // colon and space.
            EXPECT_EQ(type.error(), std::string("Unrecognized remote URL scheme: ") + c.url);
        }
    }
    EXPECT_EQ(default_resolver_type(), "vite");
}

}  // namespace
}  // namespace tarvic::config
