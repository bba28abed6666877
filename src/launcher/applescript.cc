// osascript runs with their output collected.
#include "launcher/applescript.h"

#include "base/unicode.h"
#include "launcher/programs.h"
#include "platform/path_search.h"

namespace tarvic::launcher::applescript {

namespace {

// The one place where osascript is started; the public functions differ only in what they make of
// its result. The program is looked up on the search path of `env`.
LauncherResult<platform::Output> run_script(std::string_view script,
                                            const platform::Environment& env) {
    const auto osascript = platform::find_on_path("osascript", env);
    if (!osascript) return err(LauncherError::not_available("osascript"));
    auto output = run_collected({osascript->string(), "-e", std::string(script)});
    if (!output.ok()) return err(LauncherError::spawn(output.error().message()));
    if (!output->status.success()) {
        // The script's own complaint becomes the error text, trimmed because programs usually end
        // it with a newline.
        return err(LauncherError::app_error(std::string(unicode::trim(lossy_text(output->err)))));
    }
    return std::move(*output);
}

}  // namespace

std::string escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Doing both escapes in one pass keeps added backslashes from being escaped again: the two
        // characters \" become the four characters \\\".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

namespace {

// Works from left to right on a shrinking view of the text, so an inserted value is never
// searched: a "{}" inside a value stays as it is. Surplus values are ignored, and surplus
// placeholders stay in the text.
std::string replace_each(std::string_view text, std::initializer_list<std::string_view> values,
                         bool escaped) {
    std::string out;
    auto next = values.begin();
    for (std::size_t at; next != values.end() && (at = text.find("{}")) != std::string::npos;
         ++next) {
        out.append(text.substr(0, at));
        out += escaped ? escape(*next) : std::string(*next);
        text.remove_prefix(at + 2);
    }
    // What is left after the last replacement, or the whole text when nothing was replaced.
    out.append(text);
    return out;
}

}  // namespace

std::string fill(std::string_view script, std::initializer_list<std::string_view> values) {
    return replace_each(script, values, true);
}

std::string substitute(std::string_view text, std::initializer_list<std::string_view> values) {
    return replace_each(text, values, false);
}

LauncherResult<void> run(std::string_view script, const platform::Environment& env) {
    TRY(run_script(script, env));
    return Ok{};
}

LauncherResult<bool> run_for_bool(std::string_view script, const platform::Environment& env) {
    const platform::Output output = TRY(run_script(script, env));
    // Any other output, even "True" or nothing at all, is false and not an error.
    return unicode::trim(lossy_text(output.out)) == "true";
}

bool succeeds(std::string_view script, const platform::Environment& env) {
    return run_script(script, env).ok();
}

}  // namespace tarvic::launcher::applescript
