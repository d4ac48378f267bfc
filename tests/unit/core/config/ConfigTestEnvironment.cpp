// Whatever a test forgets, no code in this program may reach the user's real credential
// key: the default key file points into a private temporary folder from the start.
#include "ConfigTestSupport.h"

#include <cstdlib>
#include <filesystem>

namespace {
struct TKeyFileGuard {
    TKeyFileGuard() {
        const auto path =
            std::filesystem::temp_directory_path() / "brevio-config-tests-default" / "credential.key";
        ::setenv("BREVIO_KEY_FILE", path.string().c_str(), 1);
    }
} gKeyFileGuard;
} // namespace
