// Test helper: sleeps argv[1] milliseconds, then creates the file argv[2].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[1])));
    FILE* f = std::fopen(argv[2], "wb");
    if (!f)
        return 3;
    std::fputs("done\n", f);
    std::fclose(f);
    return 0;
}
