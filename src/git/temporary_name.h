// Names of files and folders this program makes under git's folders and a working tree, drawn at
// random so that two commands at the same place never pick one name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvic::git {

// `length` random letters and digits.
std::string random_name(std::size_t length);

// "{target}{infix}{6 random letters and digits}": the file a new version of `target` is written
// to whole before it is renamed into place. The infix tells whose leftover a person finds.
std::string temporary_name(const std::filesystem::path& target, std::string_view infix);

// Whether `name` is a file name temporary_name makes for a target named `target` with `infix`.
bool is_temporary_name(std::string_view name, std::string_view target, std::string_view infix);

}  // namespace tarvic::git
