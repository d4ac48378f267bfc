// Test helper: records how it was started. Writes to the file named by the
// environment variable BREVIO_HELPER_OUT: its working directory, its program path
// and each argument, every item as "<length>:<bytes>\n" so blanks, quotes and empty
// arguments are visible exactly. The file appears complete or not at all.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* out = std::getenv("BREVIO_HELPER_OUT");
    if (!out)
        return 2;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 3;
    std::string text;
    auto add = [&text](const std::string& item) { text += std::to_string(item.size()) + ":" + item + "\n"; };
    add(cwd);
    for (int i = 0; i < argc; ++i)
        add(argv[i]);
    const std::string tmp = std::string(out) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return 4;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), out) == 0 ? 0 : 5;
}
