// Writes the fixture batches as fuzzer inputs into the folder given.

#include <cstdio>
#include <string>

#include "fixtures/RecordFixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seed_corpus FOLDER\n");
        return 2;
    }
    int n = 0;
    for (const auto& set : {fixtures::MainRoadBatches(), fixtures::MalformedBatches()}) {
        for (const ReplayBatch& batch : set) {
            std::string path = std::string(argv[1]) + "/seed-" + std::to_string(n++);
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (!file) return 1;
            std::string input = fixtures::ToFuzzInput(batch);
            bool ok = std::fwrite(input.data(), 1, input.size(), file) == input.size();
            if (std::fclose(file) != 0 || !ok) return 1;
        }
    }
    std::printf("%d seed inputs\n", n);
    return 0;
}
