// The loop of every stream: wait, then let each source take its step, a different source going
// first each turn so that none starves the others; the first step that ends the stream ends it.
#pragma once

#include <cstddef>

#include "daemon/handler.h"

namespace tarvic::daemon {

namespace stream_loop_detail {

// The step of source number `index`.
template <class... Sources>
StreamStep step_of(std::size_t index, Sources&... sources) {
    StreamStep step = StreamStep::Continue;
    std::size_t at = 0;
    ((at++ == index ? (void)(step = sources()) : (void)0), ...);
    return step;
}

}  // namespace stream_loop_detail

// `wait` blocks until a source may have something (it is called before every turn); each source
// is a callable returning the StreamStep of its turn.
template <class Wait, class... Sources>
StreamEnd run_stream_loop(Wait wait, Sources... sources) {
    constexpr std::size_t COUNT = sizeof...(Sources);
    for (std::size_t turn = 0;; ++turn) {
        wait();
        for (std::size_t i = 0; i < COUNT; ++i) {
            switch (stream_loop_detail::step_of((turn + i) % COUNT, sources...)) {
                case StreamStep::Continue:
                    break;
                case StreamStep::End:
                    return StreamEnd::BackToRequests;
                case StreamStep::EndConnection:
                    return StreamEnd::EndConnection;
            }
        }
    }
}

}  // namespace tarvic::daemon
