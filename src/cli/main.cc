// Program entry: until the full command line lands, answers `version` only.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
        std::printf("tarvic %s\n", TARVIC_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    std::fprintf(stderr, "Usage: tarvic version\n");
    return 2;
}
