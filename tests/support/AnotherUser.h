// Running a program as another user (uid 65534) where the tests run as root, who may look into
// any folder: whether that user may reach a path, and where a scratch folder that user may enter goes (the
// user running the tests stands in for it where that is not root).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "native/support/HelperProcess.h"

namespace jorvalen::testing {

// The switch to the other user, and its arguments before the program and its own.
inline constexpr const char* kSwitchUser = "/usr/bin/setpriv";
inline const std::vector<std::string> kAsAnotherUser{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                     "--"};

// Whether the other user may reach `path` and do what `test` checks there ("-x": search a folder
// or run a file). Asked of the system as that user: the folders above may be open to their owner
// only (a clone or TMPDIR made by mktemp -d, /root), which permission bits alone may not tell.
// Where the tests do not run as root, programs run as the user running them, who is asked.
inline bool anotherUserMay(const char* test, const std::filesystem::path& path) {
    std::vector<std::string> arguments = kAsAnotherUser;
    arguments.insert(arguments.end(), {"/usr/bin/test", test, path.string()});
    if (::geteuid() != 0) arguments = {test, path.string()};
    HelperProcess check(::geteuid() == 0 ? kSwitchUser : "/usr/bin/test", arguments);
    check.closeInput();
    check.receiveAll();
    return check.wait() == 0;
}

// Where a scratch folder the other user may enter goes: the temporary folder when that user may
// reach it, else the first shared one that user may; empty when there is none.
inline std::filesystem::path folderAnotherUserMayReach() {
    std::error_code ignored;
    for (const std::filesystem::path& parent :
         {std::filesystem::temp_directory_path(ignored), std::filesystem::path("/tmp"),
          std::filesystem::path("/var/tmp"), std::filesystem::path("/dev/shm")}) {
        if (!parent.empty() && std::filesystem::is_directory(parent, ignored) && anotherUserMay("-x", parent))
            return parent;
    }
    return {};
}

}  // namespace jorvalen::testing
