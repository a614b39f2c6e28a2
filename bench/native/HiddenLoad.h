// A load the engine's check cannot see: the engine helper started in a mount namespace of its own
// in which /proc/loadavg reads "no other work", whatever runs. Needs the rights to make one (root).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace jorvalen::bench {

class HiddenLoad {
  public:
    /// Writes the stand-in load and a launcher for `engine` into a scratch folder.
    explicit HiddenLoad(const std::string& engine) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "jorvalen-hidden-load-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        const std::filesystem::path load = folder_ / "loadavg";
        std::ofstream(load) << "0.00 0.00 0.00 1/100 1\n";
        launcher_ = (folder_ / "engine").string();
        std::ofstream(launcher_) << "#!/bin/sh\nexec /usr/bin/unshare -m /bin/sh -c 'mount --bind \"$0\" "
                                    "/proc/loadavg && exec \"$@\"' '"
                                 << load.string() << "' '" << engine << "' \"$@\"\n";
        std::filesystem::permissions(launcher_, std::filesystem::perms::owner_all);
        // The launcher works only where a mount namespace can be made.
        ready_ = std::system(("/usr/bin/unshare -m /bin/sh -c 'mount --bind " + load.string() +
                              " /proc/loadavg && grep -q \"^0.00 0.00 0.00 1/100\" /proc/loadavg'")
                                 .c_str()) == 0;
    }
    ~HiddenLoad() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    HiddenLoad(const HiddenLoad&) = delete;
    HiddenLoad& operator=(const HiddenLoad&) = delete;

    bool ready() const { return ready_; }
    /// Starts like the engine helper, with the same arguments.
    const std::string& launcher() const { return launcher_; }

  private:
    std::filesystem::path folder_;
    std::string launcher_;
    bool ready_ = false;
};

}  // namespace jorvalen::bench
