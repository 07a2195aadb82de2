// What info costs on big pictures: the header read of a 108 MP JPEG (12000 x 9000, written
// whole by libjpeg) and of a 30000 x 30000 PNG (a valid header over a few bytes of image
// data), each opened by path as vexmoor-cli info opens it, under the kit's default memory
// limit. Beside them, the full decode of the same JPEG under the default budget, for scale.

#include "HostileFiles.h"
#include "document/ImageFile.h"
#include "imaging/KitImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace hostile = vexmoor::hostile;

namespace
{

// A file in the system's temporary folder, removed at the end of the run.
class CTempFile
{
public:
    CTempFile(const char* szName, const hostile::Bytes& bytes)
    {
        const char* szTemp = std::getenv("TMPDIR");
        m_strPath = std::string(szTemp && *szTemp ? szTemp : "/tmp") + "/vexmoor-info-bench-" +
                    std::to_string(getpid()) + "-" + szName;
        if (std::FILE* pFile = std::fopen(m_strPath.c_str(), "wb")) {
            m_bOk = std::fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
            m_bOk = std::fclose(pFile) == 0 && m_bOk;
        }
    }
    ~CTempFile() { std::remove(m_strPath.c_str()); }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    const std::string& Path() const { return m_strPath; }
    bool Ok() const { return m_bOk; }

private:
    std::string m_strPath;
    bool m_bOk = false;
};

const CTempFile& Jpeg108()
{
    static const CTempFile file("108mp.jpg", hostile::Jpeg(12000, 9000, false, false));
    return file;
}

const CTempFile& Png30000()
{
    static const CTempFile file("30000.png", hostile::PngClaiming(30000, 30000, 2)); // RGB
    return file;
}

void RunInfo(benchmark::State& state, const CTempFile& file)
{
    SetKitMemoryLimit(KIT_MAX_MEMORY);
    if (!file.Ok()) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    for (auto _ : state) {
        CKitImage image;
        KitImageInfo info;
        if (!ReadImageInfo(file.Path(), 0, image, info)) {
            state.SkipWithError(image.LastErrorText());
            return;
        }
        benchmark::DoNotOptimize(info);
    }
}

void BM_InfoJpeg108MP(benchmark::State& state)
{
    RunInfo(state, Jpeg108());
}
BENCHMARK(BM_InfoJpeg108MP)->Unit(benchmark::kMillisecond);

void BM_InfoPng30000Squared(benchmark::State& state)
{
    RunInfo(state, Png30000());
}
BENCHMARK(BM_InfoPng30000Squared)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg108MP(benchmark::State& state)
{
    SetKitMemoryLimit(KitDefaultMemoryBudget());
    const CTempFile& file = Jpeg108();
    for (auto _ : state) {
        CKitImage image;
        if (!ReadImageFile(file.Path(), 0, image)) {
            state.SkipWithError(image.LastErrorText());
            break;
        }
        benchmark::DoNotOptimize(image.RowBits(0));
    }
    SetKitMemoryLimit(KIT_MAX_MEMORY);
}
BENCHMARK(BM_DecodeJpeg108MP)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
