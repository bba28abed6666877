// The session host's thread group.
#include "daemon/sessions/thread_group.h"

#include "base/log.h"

namespace tarvic::daemon::sessions {

namespace {
// Counts threads from before they start until their body is done, and joins or detaches them. The
// count and the done flags sit in a state block that each thread co-owns, so a detached thread can
// still report its end after the group is gone. Where both mutexes are needed, the members' is
// taken before the state's.
constexpr std::string_view TARGET = "tarvic_daemon::session";
constexpr auto FINAL_JOIN_LIMIT = std::chrono::seconds(10);
}  // namespace

ThreadGroup::~ThreadGroup() { (void)join_all(FINAL_JOIN_LIMIT); }

std::shared_ptr<bool> ThreadGroup::begin() {
    // Counted before the thread exists, so a waiter cannot see zero while one is starting;
    // not_started() takes the count back.
    std::lock_guard lock(m_state->mutex);
    ++m_state->running;
    return std::make_shared<bool>(false);
}

void ThreadGroup::end(State& state, bool& done) {
    {
        // Flag and count change under one lock: whoever sees the count at zero also finds every
        // flag set.
        std::lock_guard lock(state.mutex);
        done = true;
        --state.running;
    }
    state.ended.notify_all();
}

void ThreadGroup::add(std::thread thread, std::shared_ptr<bool> done) {
    std::lock_guard lock(m_members_mutex);
    m_members.push_back(Member{std::move(thread), std::move(done)});
}

void ThreadGroup::not_started(const std::system_error& error) {
    log::error(TARGET, "Failed to start a session thread: {}", error.what());
    std::lock_guard lock(m_state->mutex);
    --m_state->running;
}

void ThreadGroup::join_ended() {
    std::vector<Member> ended;
    {
        std::lock_guard members(m_members_mutex);
        std::lock_guard lock(m_state->mutex);
        std::erase_if(m_members, [&](Member& member) {
            if (!*member.done) return false;
            ended.push_back(std::move(member));
            return true;
        });
    }
    // Joined outside both locks; these threads have at most their last few steps left.
    for (auto& member : ended) member.thread.join();
}

std::size_t ThreadGroup::join_all(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(m_state->mutex);
        m_state->ended.wait_for(lock, limit, [&] { return m_state->running == 0; });
    }
    join_ended();
    std::lock_guard members(m_members_mutex);
    const std::size_t left = m_members.size();
    // Destroying a joinable std::thread would terminate the process, so the rest are detached
    // before the clear.
    for (auto& member : m_members) member.thread.detach();
    m_members.clear();
    if (left > 0) log::warn(TARGET, "{} session threads still running at stop; left to end", left);
    return left;
}

std::size_t ThreadGroup::running() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

}  // namespace tarvic::daemon::sessions
