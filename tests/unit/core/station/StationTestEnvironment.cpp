// No station test may reach the user's real credential key: the settings store
// seals credentials when it saves, so the key file points into a private
// temporary folder before any test runs.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
struct TKeyFileGuard {
    TKeyFileGuard()
        : folder(std::filesystem::temp_directory_path() /
                 ("brevio-stationctl-" + std::to_string(::getpid()))) {
        ::setenv("BREVIO_KEY_FILE", (folder / "credential.key").string().c_str(), 1);
    }
    ~TKeyFileGuard() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
} gKeyFileGuard;
} // namespace
