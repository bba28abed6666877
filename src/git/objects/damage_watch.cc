// The watch over this thread, kept in a thread-local pointer that work started elsewhere adopts.
#include "git/objects/damage_watch.h"

#include <utility>

namespace tarvic::git {
namespace {

thread_local DamageWatch* current_watch = nullptr;

// Puts `watch` over this thread while it lives, then the one there before.
class Adopted {
  public:
    explicit Adopted(DamageWatch* watch) : m_previous(std::exchange(current_watch, watch)) {}
    ~Adopted() { current_watch = m_previous; }
    Adopted(const Adopted&) = delete;
    Adopted& operator=(const Adopted&) = delete;

  private:
    DamageWatch* m_previous;
};

}  // namespace

DamageWatch::DamageWatch() : m_outer(std::exchange(current_watch, this)) {}

DamageWatch::~DamageWatch() {
    current_watch = m_outer;
    if (m_outer != nullptr && m_text) m_outer->keep(*m_text);
}

std::optional<std::string> DamageWatch::text() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

void DamageWatch::dismiss() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_text.reset();
}

void DamageWatch::keep(std::string text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_text) m_text = std::move(text);
}

void DamageWatch::note(std::string_view path, std::string_view message) {
    if (current_watch == nullptr) return;
    current_watch->keep("Cannot read the repository at " + std::string(path) + ": " +
                        std::string(message));
}

std::function<void()> DamageWatch::carried(std::function<void()> work) {
    DamageWatch* const watch = current_watch;
    if (watch == nullptr) return work;
    return [watch, work = std::move(work)] {
        const Adopted adopted(watch);
        work();
    };
}

}  // namespace tarvic::git
