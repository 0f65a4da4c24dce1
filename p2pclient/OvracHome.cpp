/*
 * Looks the folder up afresh on each call; a variable that is set but empty counts as unset, and
 * the password database stands in for a missing HOME.
 */
#include "p2pclient/OvracHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ws::ovrac {

std::filesystem::path OvracHomeDir() {
    if (const char* home = std::getenv("OSTREL_HOME"); home && *home)
        return home;
    std::filesystem::path user;
    if (const char* h = std::getenv("HOME"); h && *h) {
        user = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        user = pw->pw_dir;
    } else {
        user = "/tmp";
    }
    return user / ".local/share/ostrel";
}

}  // namespace ws::ovrac
