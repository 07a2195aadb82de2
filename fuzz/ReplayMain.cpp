// Runs files and folders (recursively) through the fuzz entry point without a fuzzing engine.
// Missing paths are skipped (a format may have no saved crashes), but a replay that finds no
// input at all fails: it would test nothing.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize);

namespace
{

std::size_t RunFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> aBytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(aBytes.data(), aBytes.size());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t nRun = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path root(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_regular_file(root, ec)) {
            nRun += RunFile(root);
        } else if (std::filesystem::is_directory(root, ec)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
                if (entry.is_regular_file())
                    nRun += RunFile(entry.path());
            }
        }
    }
    std::printf("replayed %zu inputs\n", nRun);
    if (nRun == 0) {
        std::fprintf(stderr, "no input found to replay: every path given is missing or empty\n");
        return 1;
    }
    return 0;
}
