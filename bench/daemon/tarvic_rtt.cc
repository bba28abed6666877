// Round trips of the daemon's Ping from a client process of its own, the figure set beside tmux's
// control mode (bench/daemon/tmux_rtt.cc): one connection to the daemon of this HOME, one Ping at a
// time, each timed until its Pong. Prints how many were answered, then the median, 10th and 90th
// percentile in microseconds.
//   tarvic_rtt COUNT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "daemon/client.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvic_rtt COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    auto client = tarvic::daemon::DaemonClient::connect_to_endpoint();
    if (!client.ok()) {
        std::fprintf(stderr, "tarvic_rtt: cannot reach the daemon\n");
        return 1;
    }
    // The first answer pays for the connection's set-up in the daemon: it is not counted.
    if (!client->ping().ok()) return std::fprintf(stderr, "tarvic_rtt: no Pong\n"), 1;
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!client->ping().ok()) return std::fprintf(stderr, "tarvic_rtt: no Pong\n"), 1;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf("%zu %.1f %.1f %.1f\n", micros.size(), at(0.5), at(0.1), at(0.9));
    return 0;
}
