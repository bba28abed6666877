// The floor of the dev server's load benchmark: cpp-httplib with nothing in front of it, serving
// a fixed status answer and one file read once at start-up.
//
//   tarvic_bench_dev_floor PORT FILE
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: tarvic_bench_dev_floor PORT FILE\n", stderr);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    const std::string status =
        R"({"project_name":"Bench","user":"Bench","version":"0.1.0","doc_roots":["docs"]})";

    httplib::Server server;
    // A worker for each of the benchmark's 50 keep-alive connections, and the dev server's socket
    // options.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(100000);
    server.set_tcp_nodelay(true);
    server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(status, "application/json");
    });
    server.Get("/doc", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(document, "text/markdown");
    });
    static httplib::Server* running = &server;
    std::signal(SIGTERM, [](int) { running->stop(); });
    return server.listen("127.0.0.1", std::atoi(argv[1])) ? 0 : 1;
}
