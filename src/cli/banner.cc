// The banner: a procedurally coloured logo of two overlapping triangles in shaded blocks, the
// letter-spaced name with the version, the current directory and an overview of common commands.
#include "cli/banner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "base/utf8.h"
#include "cli/program.h"
#include "commands/stdio.h"
#include "commands/style.h"
#include "platform/environment.h"

namespace tarvic::cli::banner {
namespace {

// Builds the banner as text with terminal colour codes and prints it. The logo is computed cell by
// cell from row and column alone, without stored artwork or random state, so repeated runs draw
// the same picture. Command tables are laid out by section, and banner_text joins logo, name,
// directory and tables into one string. The print functions pass finished text to commands::print,
// and only print_banner looks up the current directory and HOME.
struct Rgb {
    int red, green, blue;
};

// One of the two triangles: its colours, accents and hash offsets.
struct Region {
    std::array<Rgb, 3> rows;  // by trunc(3 * t)
    Rgb accent1;
    // Compared with a hash between 0 and 1, so 0.18 recolours roughly 18% of the cells. The second
    // accent is tried only where the first one missed.
    double threshold1;
    Rgb accent2;
    double threshold2;
    // Added to the hash inputs, which gives each triangle its own speckle pattern.
    double offset1;
    double offset2;
};

constexpr Region BACK{{{{10, 135, 177}, {13, 143, 185}, {17, 151, 193}}},
                      {78, 198, 235},
                      0.18,
                      {110, 115, 185},
                      0.05,
                      5.334,
                      9.779};
constexpr Region FRONT{{{{46, 224, 255}, {51, 216, 255}, {57, 208, 255}}},
                       {155, 239, 255},
                       0.15,
                       {140, 165, 225},
                       0.06,
                       169.799,
                       12.573};

// Full block, dark shade and medium shade, each a single character of three bytes.
constexpr std::array<std::string_view, 3> GLYPHS = {"\u2588", "\u2593", "\u2592"};
// The triangles end at row 13, so the last row holds only blanks.
constexpr int ROWS = 15;
constexpr int COLUMNS = 36;

double fract(double v) { return v - std::floor(v); }
// The large factor makes neighbouring cells land on unrelated fractions, while the same input
// keeps giving the same result.
double hash(double x) { return fract(std::sin(x) * 43758.5453); }

std::string cell(int row, int column) {
    const double i = row;
    const double j = column;
    // The front triangle grows from column 22 alone in row 3 to columns 12 to 32 in row 13. The
    // back one grows from column 13 in row 0 to columns 0 to 26 in row 13, and gives way where the
    // two overlap.
    const bool front = row >= 3 && row <= 13 && 25 - row <= column && column <= row + 19;
    const bool back = !front && row <= 13 && 13 - row <= column && column <= row + 13;
    if (!front && !back) return " ";
    const Region& region = front ? FRONT : BACK;
    const double hash1 = hash(((i * 78.233) + (j * 12.9898)) + region.offset1);
    const double hash2 = hash((((i * 1.3) * 78.233) + ((j * 0.7) * 12.9898)) + region.offset2);
    // Runs from 0 at a triangle's tip towards 1 at its base. Front row 8 gives 5/11, about 0.45,
    // and so picks colour row 1 below.
    const double t = front ? std::min(std::max(i - 3.0, 0.0) / 11.0, 1.0) : std::min(i / 14.0, 1.0);
    // The cap keeps the index in range should t reach exactly 1, where 3 * t would be 3.
    Rgb color = region.rows[std::min(static_cast<std::size_t>(3.0 * t), std::size_t{2})];
    if (hash1 < region.threshold1) {
        color = region.accent1;
    } else if (hash2 < region.threshold2) {
        color = region.accent2;
    }
    // Both triangles darken downwards: the front from 1.0 to about 0.73, the back from 1.0 to
    // about 0.54.
    const double factor = front ? t * -0.3 + 1.0 : (1.0 - t) * 0.5 + 0.5;
    const auto shade = [factor](int component) {
        return std::to_string(std::min(static_cast<int>(factor * component), 255));
    };
    // The index runs from 0 to 6 before the remainder, so the full block takes three of the seven
    // steps and the other glyphs two each. The hash is shared with the first accent, whose low
    // values therefore mostly show as full blocks.
    const std::string_view glyph = GLYPHS[static_cast<std::size_t>(7.0 * hash1) % GLYPHS.size()];
    // Sets a 24-bit foreground colour and resets it after the glyph, so no colour leaks into
    // blanks or line ends.
    return "\x1b[38;2;" + shade(color.red) + ";" + shade(color.green) + ";" + shade(color.blue) +
           "m" + std::string(glyph) + "\x1b[0m";
}

constexpr std::array<Entry, 4> ARTIFACTS = {{
    {"tarvic artifact get [id]", "Read an artifact"},
    {"tarvic artifact update [id] key=value", "Update fields or body"},
    {"tarvic artifact search [query]", "Find artifacts"},
    {"tarvic artifact create <type> --title \"\u2026\"", "Create a new artifact"},
}};

constexpr std::array<Entry, 3> GIT = {{
    {"tarvic artifact commit -m \"\u2026\"", "Commit with Artifact-Id trailer"},
    {"tarvic artifact sync -m \"\u2026\"", "Commit + rebase + push"},
    {"tarvic artifact pr create --title \"\u2026\"", "Open a pull request"},
}};

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Skips UTF-8 continuation bytes, which have the form 10xxxxxx; "…" is three bytes but
        // counts once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string bold_cyan(std::string_view text) {
    return commands::style::bold_colored(text, commands::style::Color::Cyan);
}

std::optional<std::string> current_directory() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, for example when the directory has
    // been deleted.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd.string();
}

}  // namespace

std::string logo() {
    std::string out;
    for (int row = 0; row < ROWS; ++row) {
        out += "    ";
        for (int column = 0; column < COLUMNS; ++column) out += cell(row, column);
        out += '\n';
    }
    return out;
}

std::string section(std::string_view title, std::span<const Entry> entries) {
    std::string out = "    " + bold_cyan(title) + "\n";
    // Measured per section, so the descriptions of two sections can start in different columns.
    std::size_t width = 0;
    // The width is taken in bytes while the padding counts characters, so a text holding "…"
    // is padded two blanks further than its visible length needs; all descriptions still align.
    for (const Entry& entry : entries) width = std::max(width, entry.first.size());
    for (const auto& [command, description] : entries) {
        out += "      " + std::string(command);
        // A character count never exceeds the byte count, so the subtraction cannot wrap. In the
        // GIT table the pull request command has 39 bytes but 37 characters and gets 2 blanks
        // here, plus the 3 fixed ones.
        out.append(width - char_count(command), ' ');
        out += "   " + commands::style::dimmed(description) + "\n";
    }
    return out;
}

std::string directory_display(const std::optional<std::string>& cwd,
                              const std::optional<std::string>& home) {
    std::string text = cwd ? utf8::lossy(*cwd) : std::string();
    // An empty home would match every path, so it is excluded. rfind with position 0 tests only
    // the start of the text.
    if (home && !home->empty() && text.rfind(*home, 0) == 0) {
        // Appends the text from that offset onwards: "/home/u/src" with home "/home/u" becomes
        // "~/src".
        text = std::string("~").append(text, home->size());
    }
    return text;
}

// An indented, dimmed line of the banner.
std::string dimmed_line(std::string_view text) {
    return std::string("    ").append(commands::style::dimmed(text)).append("\n");
}

std::string banner_text(std::string_view directory) {
    // The logo already ends in a line break, so the one added here leaves a blank line. The same
    // holds for the sections below.
    std::string out = std::string("\n").append(logo()).append("\n");
    out.append("    ").append(bold_cyan("t a r v i c")).append("  ");
    out.append(commands::style::dimmed(std::string("v").append(PROGRAM_VERSION))).append("\n");
    out.append(dimmed_line(directory)).append("\n");
    out.append(section("ARTIFACTS", ARTIFACTS)).append("\n");
    out.append(section("GIT", GIT)).append("\n");
    out.append("    ").append(bold_cyan("MORE")).append(" ");
    out.append(
        commands::style::dimmed("tarvic comment, template, mcp serve, dev, daemon, sessions"));
    out.append("\n\n");
    out.append(dimmed_line("[id] is inferred from the current artifact branch or worktree."));
    out.append(dimmed_line(
        "Run tarvic <command> --help for details, or tarvic --help for the full list."));
    out.append("\n");
    return out;
}

Result<void, commands::CliError> print_logo() { return commands::print(logo()); }

Result<void, commands::CliError> print_banner() {
    // Without HOME the path is shown unshortened, and an unreadable current directory leaves its
    // line empty; neither stops the banner.
    const std::optional<std::string> home = platform::process_environment().get("HOME");
    return commands::print(banner_text(directory_display(current_directory(), home)));
}

Result<void, commands::CliError> print_section(std::string_view title,
                                               std::span<const Entry> entries) {
    return commands::print(section(title, entries));
}

}  // namespace tarvic::cli::banner
