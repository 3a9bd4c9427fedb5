// Opening and reading every entry of a 1,000-entry content archive, and
// mounting (reading the index of) such an archive.
#include "streams/StreamManager.h"
#include "streams/ZIPStream.h"
#include "streams/DiscStream.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 1000;

// The archive, written once by the tests' archive script; empty on failure.
const QString& archivePath()
{
    // Static, so the folder and its archive outlive each benchmark and are removed at exit.
    static QTemporaryDir folder;
    static const QString path = [] {
        // Every mount writes a "Read ... Items" line; keep them out of the timings.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        const QString target = folder.path();
        // Waits for the script to end. A failed start, a crash or an error code is nonzero and
        // leaves the path empty, on which both benchmarks skip.
        const int result = QProcess::execute(QStringLiteral("python3"),
            {QStringLiteral(ZOKA_STREAMS_ARCHIVE_SCRIPT), target, QStringLiteral("--many"), QString::number(kEntries)});
        return result == 0 ? target + QStringLiteral("/many.zip") : QString();
    }();
    return path;
}

std::vector<std::string> entryPaths(const std::string& mountName)
{
    std::vector<std::string> paths;
    // Entry 123 becomes "Folder 03/Entry 0123.wav" below the mount name: the last digit picks one
    // of ten folders.
    for (int i = 0; i < kEntries; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "%s/Folder %02d/Entry %04d.wav", mountName.c_str(), i % 10, i);
        paths.push_back(path);
    }
    return paths;
}

void openAndReadEveryEntry(benchmark::State& state)
{
    if (archivePath().isEmpty()) {
        state.SkipWithError("could not write the archive");
        return;
    }
    CStreamManager* manager = CStreamManager::instance();
    manager->mount(archivePath().toStdString(), "$Many");
    if (!manager->findMount("$Many")) {
        state.SkipWithError("archive did not mount");
        return;
    }
    // Built ahead of the timed loop, so formatting the names is not measured.
    const std::vector<std::string> paths = entryPaths("$Many");
    std::vector<char> buffer(4096);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            CStreamObject* object = manager->open(path, false);
            // The cast gives null for a null object as well as for another type. Such an entry
            // adds no bytes but still counts as an item, and the delete below accepts null.
            auto* stream = dynamic_cast<CStream*>(object);
            if (stream && stream->open(false)) {
                int32_t got;
                // Reads 4,096 bytes at a time until the stream reports its end with 0 or an error
                // with a negative count.
                while ((got = stream->read(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0)
                    bytes += got;
            }
            delete object;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    // The byte count already covers all iterations, unlike the item count above, which is
    // multiplied.
    state.SetBytesProcessed(bytes);
}
BENCHMARK(openAndReadEveryEntry)->Unit(benchmark::kMillisecond);

void readArchiveIndex(benchmark::State& state)
{
    if (archivePath().isEmpty()) {
        state.SkipWithError("could not write the archive");
        return;
    }
    for (auto _ : state) {
        // The mount is a local, so each iteration times its construction and its destruction.
        CZIPStreamPath mount(new CDiscStream(archivePath(), nullptr), QStringLiteral("$Index"));
        benchmark::DoNotOptimize(mount.error());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(readArchiveIndex)->Unit(benchmark::kMillisecond);

} // namespace
