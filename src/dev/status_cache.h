// The status answer kept between requests: it is made again only when one of the files it was
// read from (the branch's, the git configuration's, the artifact's) has changed since, so a
// change is seen on the next request while an unchanged answer costs a few stat calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvic::dev {

// What a file's metadata says of its content: a file replaced, rewritten or touched, made or
// removed gets a different stamp. Links are followed.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    std::timespec modified{};
    std::timespec changed{};

    static FileStamp of(const std::filesystem::path& path);
    friend bool operator==(const FileStamp& a, const FileStamp& b);
};

class StatusCache {
  public:
    using Clock = std::chrono::system_clock;
    // Records the stamps of the files given to it, before the answer reads them.
    using Inputs = std::function<void(std::vector<std::filesystem::path>)>;
    // Makes the answer, naming its input files as it goes.
    using Make = std::function<std::string(const Inputs&)>;

    // The kept answer while every input's stamp is unchanged, else a new one from `make`. An
    // answer is kept only when none of its inputs changed within a second or two of `now`: a
    // file's times tick coarsely, so a second change within the same tick might leave its stamp
    // unchanged.
    std::string answer(const Make& make, Clock::time_point now = Clock::now());

  private:
    struct Kept {
        std::string body;
        std::vector<std::pair<std::filesystem::path, FileStamp>> inputs;
    };

    std::mutex m_mutex;
    std::shared_ptr<const Kept> m_kept;
};

}  // namespace tarvic::dev
