// Writes the task-file fixtures as fuzzer inputs into the folder given.

#include <cstdio>
#include <string>

#include "fixtures/TaskFixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_task_seed_corpus FOLDER\n");
        return 2;
    }
    int n = 0;
    for (const fixtures::TaskFileCase& c : fixtures::TaskFileCases()) {
        const std::string path = std::string(argv[1]) + "/task-" + std::to_string(n++);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return 1;
        const bool ok = std::fwrite(c.bytes.data(), 1, c.bytes.size(), file) == c.bytes.size();
        if (std::fclose(file) != 0 || !ok) return 1;
    }
    std::printf("%d seed inputs\n", n);
    return 0;
}
