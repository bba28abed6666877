// What ends a command that met a damaged object: a watch kept while the command runs, told of the
// first damaged object any read on its thread (or on the workers it starts) met, so that no
// fallback answers from around it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvic::git {

class DamageWatch {
  public:
    // Watches this thread until destroyed; a watch made inside another passes what it saw on.
    DamageWatch();
    ~DamageWatch();
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    // "Cannot read the repository at {path}: object {id} is damaged ({reason})" for the first
    // damaged object met, none while none was.
    std::optional<std::string> text() const;

    // Forgets what was seen, so that no enclosing watch learns of it: the caller answered for it
    // (a command whose work is done).
    void dismiss();

    // Tells the watch over this thread (if any) that the object database of the repository at
    // `path` found `message` ("object {id} is damaged ({reason})").
    static void note(std::string_view path, std::string_view message);

    // `work` made to run under the watch over the calling thread, wherever it runs (the caller
    // keeps the watch until the work has run or been dropped).
    static std::function<void()> carried(std::function<void()> work);

  private:
    void keep(std::string text);

    DamageWatch* m_outer;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
};

}  // namespace tarvic::git
