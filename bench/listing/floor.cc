// The floor of the listing benchmark: reads every file of a folder and splits off its front
// matter, the least work any lister of Markdown artifacts does. Prints how many files had one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: floor DIR\n"), 2;
    std::string text;
    std::size_t count = 0, front_bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        text.clear();
        char chunk[16384];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
        close(fd);
        if (text.rfind("---\n", 0) != 0) continue;
        const std::size_t end = text.find("\n---\n", 3);
        if (end == std::string::npos) continue;
        front_bytes += end + 1 - 4;  // the front matter runs from after "---\n" to its newline
        ++count;
    }
    std::printf("%zu files with front matter (%zu bytes of it)\n", count, front_bytes);
}
