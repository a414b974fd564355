// One large file copied into the recorder's update folder, three ways:
//
//   EngineCopy   CUpdateFirmwareDeviceID::CopyWithProgress, the path every
//                package file takes: LinuxFileSystem::CopyFile underneath,
//                progress posted to a message loop that a second thread
//                drains, as the progress window's thread does.
//   AdapterCopy  LinuxFileSystem::CopyFile alone with the same posting
//                callback, at several chunk sizes (the second argument, KiB).
//   PlainCopy    read/write with a 128 KiB buffer and one fsync: what `cp`
//                followed by an fsync of the file costs.
//   KernelCopy   copy_file_range and one fsync: what `cp` of coreutils 9 does
//                on a file system that offers it.
//
// and a package of 392 small files (2 to 30 KiB, like the voice guide the
// updater ships) copied into the update folder:
//
//   EnginePackage  CopyWithProgress for each file, then FlushVolume: the
//                  engine's copy pass without its waits.
//   PlainPackage   read/write of each file, then one syncfs: `cp -r` + sync.
//                  The argument adds per-file durability: 1 fsync of each
//                  file, 2 fsync of each file and of its folder.
//
// Everything runs on a warm page cache (dropping caches needs privileges the
// machines these run on do not grant): the source is written and read once
// before the first iteration; the destination is removed, untimed, after
// every iteration and the removal committed, so each copy allocates afresh.
// Wall time is what counts, since most of a durable copy is spent waiting for
// the disk.
//
// Files go below $KFW_BENCH_DIR, else $TMPDIR, else /tmp. Point it at the
// file system under test; tmpfs makes fsync free and the figures meaningless.
//
//   copy_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "package/CResourceData.h"
#include "platform/Platform.h"
#include "platform/console/ConsoleEventLoop.h"
#include "platform/fake/FakeResources.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/linux/DriveTable.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/MountTableDriveSource.h"
#include "update/CUpdateFirmwareDeviceID.h"
#include "update/UpdateMessages.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kPlainBufferSize = 128 * 1024;
// Not a message the engine posts: tells the draining thread to stop.
constexpr uint32_t kQuitMessage = 0xBEEF;

std::string BaseFolder() {
    for (const char* name : {"KFW_BENCH_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] == '/')
            return value;
    }
    return "/tmp";
}

// The folder every file of this run lives in, removed at exit.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = BaseFolder() + "/kfw-copy-bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        m_path = pattern;
        std::filesystem::create_directories(m_path + "/E/System/Update");
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    // The destination as the drive E: shows it, and where it is on disk.
    static std::string DestinationDos() { return "E:\\System\\Update\\payload.bin"; }
    std::string DestinationUnix() const { return m_path + "/E/System/Update/payload.bin"; }

private:
    std::string m_path;
};

WorkFolder& Work() {
    static WorkFolder folder;
    return folder;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A source file of `mib` MiB of pseudo-random bytes (nothing below can
// shortcut zeros), durable and in the page cache. Made once per size.
const std::string& SourceFile(uint64_t mib) {
    static std::map<uint64_t, std::string> made;
    auto found = made.find(mib);
    if (found != made.end())
        return found->second;

    const std::string path = Work().Path() + "/source-" + std::to_string(mib) + "MiB.bin";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "create " + path);
    std::vector<uint8_t> block(kMiB);
    uint64_t state = 0x5EED0000 + mib;
    for (uint64_t written = 0; written < mib; ++written) {
        for (size_t i = 0; i < block.size(); i += 8) {
            state += 0x9E3779B97F4A7C15ull; // SplitMix64
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            for (size_t b = 0; b < 8; ++b) block[i + b] = static_cast<uint8_t>(z >> (8 * b));
        }
        if (!WriteAll(fd, block.data(), block.size()))
            throw std::system_error(errno, std::generic_category(), "write " + path);
    }
    fsync(fd);
    // Read back once so every variant starts from the same warm cache.
    lseek(fd, 0, SEEK_SET);
    while (read(fd, block.data(), block.size()) > 0) {}
    close(fd);
    return made.emplace(mib, path).first->second;
}

std::string DosOfUnix(const std::string& unixPath) {
    std::string dos = "C:";
    for (char c : unixPath) dos += c == '/' ? '\\' : c;
    return dos;
}

// E: is the work folder's E/, as a recorder's volume would be.
class FolderDrive : public kfw::IDriveSource {
public:
    explicit FolderDrive(std::string mountPoint) : m_mountPoint(std::move(mountPoint)) {}
    std::vector<kfw::LinuxDrive> Drives() override {
        kfw::LinuxDrive drive;
        drive.letter = 'E';
        drive.mountPoint = m_mountPoint;
        drive.type = kfw::DriveType::Removable;
        // No backend: a folder has no device whose medium could go.
        return {drive};
    }

private:
    std::string m_mountPoint;
};

// A window's message queue with its own thread handling what is posted.
class DrainedLoop {
public:
    DrainedLoop()
        : m_thread([this] {
              m_loop.Run([this](const kfw::WindowMessage& message) {
                  if (message.message == kQuitMessage)
                      m_loop.Quit(0);
                  else
                      m_handled.fetch_add(1, std::memory_order_relaxed);
              });
          }) {}
    ~DrainedLoop() { Stop(); }
    kfw::IMessageLoop& Loop() { return m_loop; }
    // Handles everything posted so far, ends the thread; what it handled.
    uint64_t Stop() {
        if (m_thread.joinable()) {
            m_loop.Post(kQuitMessage, 0, 0);
            m_thread.join();
        }
        return m_handled.load(std::memory_order_relaxed);
    }

private:
    kfw::ConsoleEventLoop m_loop;
    std::atomic<uint64_t> m_handled{0};
    std::thread m_thread;
};

// The ports the engine needs for a copy: the real clock, system facts and
// file system over E:; resources and message box are never reached. The
// mount table is asked after E:, as the updater asks it after the recorder's
// volumes, so every path pays what it pays in a real run.
struct CopyWorld {
    explicit CopyWorld(size_t chunkSize = kfw::LinuxFileSystemOptions{}.copyChunkSize)
        : drive(Work().Path() + "/E"),
          drives({&drive, &mounts}),
          files(drives, Options(chunkSize)),
          folders(files, resources, messages, kfw::OsVersion{10, 0}, "copy_bench") {
        platform.clock = &clock;
        platform.system = &system;
        platform.files = &files;
        platform.resources = &resources;
        platform.messages = &messages;
    }
    static kfw::LinuxFileSystemOptions Options(size_t chunkSize) {
        kfw::LinuxFileSystemOptions options;
        options.tempBase = Work().Path();
        options.copyChunkSize = chunkSize;
        return options;
    }

    FolderDrive drive;
    kfw::MountTableDriveSource mounts;
    kfw::DriveTable drives;
    kfw::LinuxFileSystem files;
    kfw::LinuxClock clock;
    kfw::LinuxSystemInfo system;
    kfw::FakeResources resources;
    kfw::RecordingMessageBox messages;
    kfw::Platform platform;
    CResourceData folders;
};

// Removes the copy and commits the removal while the clock is stopped, so
// freeing (and discarding) its blocks does not land in the next copy's fsync.
void RemoveDestination(benchmark::State& state) {
    state.PauseTiming();
    unlink(Work().DestinationUnix().c_str());
    const int folder = open(Work().Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        syncfs(folder);
        close(folder);
    }
    state.ResumeTiming();
}

void Finish(benchmark::State& state, uint64_t bytes, DrainedLoop* loop = nullptr) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    if (loop != nullptr && state.iterations() > 0)
        state.counters["posts_per_copy"] = static_cast<double>(loop->Stop()) / static_cast<double>(state.iterations());
}

void BM_EngineCopy(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) * kMiB;
    const std::string source = DosOfUnix(SourceFile(static_cast<uint64_t>(state.range(0))));
    CopyWorld world;
    DrainedLoop loop;
    // No transport: a copy never sends a command.
    CUpdateFirmwareDeviceID engine(world.platform, &loop.Loop(), world.folders, nullptr);
    for (auto _ : state) {
        if (!engine.CopyWithProgress(WorkFolder::DestinationDos(), source, 0, bytes)) {
            state.SkipWithError("CopyWithProgress failed");
            break;
        }
        RemoveDestination(state);
    }
    Finish(state, bytes, &loop);
}

void BM_AdapterCopy(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) * kMiB;
    const std::string source = DosOfUnix(SourceFile(static_cast<uint64_t>(state.range(0))));
    CopyWorld world(static_cast<size_t>(state.range(1)) * 1024);
    DrainedLoop loop;
    const kfw::CopyProgress progress = [&loop](uint64_t transferred, uint64_t total) {
        loop.Loop().Post(WM_UPDATE_PROGRESS, static_cast<uintptr_t>(transferred * 100 / (total ? total : 1)), 0);
        return true;
    };
    for (auto _ : state) {
        if (!world.files.CopyFile(source, WorkFolder::DestinationDos(), progress)) {
            state.SkipWithError("CopyFile failed");
            break;
        }
        RemoveDestination(state);
    }
    Finish(state, bytes, &loop);
}

// Opens the source and a fresh destination as `cp` does.
bool OpenPair(const std::string& source, int& in, int& out) {
    in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    out = open(Work().DestinationUnix().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return in >= 0 && out >= 0;
}

bool ClosePair(int in, int out, bool ok) {
    ok = ok && fsync(out) == 0;
    if (in >= 0)
        close(in);
    if (out >= 0)
        ok = close(out) == 0 && ok;
    return ok;
}

void BM_PlainCopy(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) * kMiB;
    const std::string& source = SourceFile(static_cast<uint64_t>(state.range(0)));
    std::vector<uint8_t> buffer(kPlainBufferSize);
    for (auto _ : state) {
        int in = -1;
        int out = -1;
        bool ok = OpenPair(source, in, out);
        while (ok) {
            const ssize_t got = read(in, buffer.data(), buffer.size());
            if (got == 0)
                break;
            ok = got > 0 && WriteAll(out, buffer.data(), static_cast<size_t>(got));
        }
        if (!ClosePair(in, out, ok)) {
            state.SkipWithError("plain copy failed");
            break;
        }
        RemoveDestination(state);
    }
    Finish(state, bytes);
}

void BM_KernelCopy(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) * kMiB;
    const std::string& source = SourceFile(static_cast<uint64_t>(state.range(0)));
    for (auto _ : state) {
        int in = -1;
        int out = -1;
        bool ok = OpenPair(source, in, out);
        uint64_t left = bytes;
        while (ok && left > 0) {
            const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, left, 0);
            ok = moved > 0;
            if (ok)
                left -= static_cast<uint64_t>(moved);
        }
        if (!ClosePair(in, out, ok)) {
            state.SkipWithError("copy_file_range failed");
            break;
        }
        RemoveDestination(state);
    }
    Finish(state, bytes);
}

constexpr int kPackageFiles = 392;

struct PackageFile {
    std::string source;   // Unix path
    std::string relative; // below the update folder, with backslashes
    uint64_t size = 0;
};

// The package's files, made once: sizes from 2 KiB to 30 KiB in 256-byte steps.
const std::vector<PackageFile>& Package() {
    static std::vector<PackageFile> files;
    if (!files.empty())
        return files;
    const std::string folder = Work().Path() + "/package";
    std::filesystem::create_directories(folder);
    uint64_t state = 0x9AC4A6E;
    std::vector<uint8_t> bytes(30 * 1024);
    for (int n = 1; n <= kPackageFiles; ++n) {
        PackageFile file;
        char name[32];
        std::snprintf(name, sizeof name, "KEG_%04d.ds2", n);
        file.source = folder + "/" + name;
        file.relative = std::string("KE_GUIDE\\EN\\") + name;
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        file.size = 2048 + ((state >> 33) % 113) * 256;
        for (uint64_t i = 0; i < file.size; ++i) bytes[i] = static_cast<uint8_t>((state >> (i % 56)) + i);
        const int fd = open(file.source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || !WriteAll(fd, bytes.data(), file.size))
            throw std::system_error(errno, std::generic_category(), "write " + file.source);
        close(fd);
        files.push_back(file);
    }
    return files;
}

uint64_t PackageBytes() {
    uint64_t total = 0;
    for (const PackageFile& file : Package()) total += file.size;
    return total;
}

// Removes the copied package and commits the removal, untimed.
void RemovePackageCopy(benchmark::State& state) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(Work().Path() + "/E/System/Update/KE_GUIDE", ignored);
    const int folder = open(Work().Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        syncfs(folder);
        close(folder);
    }
    state.ResumeTiming();
}

void BM_EnginePackage(benchmark::State& state) {
    const std::vector<PackageFile>& files = Package();
    const uint64_t total = PackageBytes();
    CopyWorld world;
    DrainedLoop loop;
    CUpdateFirmwareDeviceID engine(world.platform, &loop.Loop(), world.folders, nullptr);
    for (auto _ : state) {
        uint64_t done = 0;
        bool ok = true;
        for (const PackageFile& file : files) {
            ok = ok &&
                 engine.CopyWithProgress("E:\\System\\Update\\" + file.relative, DosOfUnix(file.source), done, total);
            done += file.size;
        }
        if (!ok || !world.files.FlushVolume("E:\\")) {
            state.SkipWithError("package copy failed");
            break;
        }
        RemovePackageCopy(state);
    }
    Finish(state, total, &loop);
}

void BM_PlainPackage(benchmark::State& state) {
    const std::vector<PackageFile>& files = Package();
    const int64_t perFileSyncs = state.range(0);
    const std::string target = Work().Path() + "/E/System/Update/KE_GUIDE/EN";
    std::vector<uint8_t> buffer(kPlainBufferSize);
    for (auto _ : state) {
        bool ok = std::filesystem::create_directories(target);
        for (const PackageFile& file : files) {
            const int in = open(file.source.c_str(), O_RDONLY | O_CLOEXEC);
            const std::string destination = target + file.source.substr(file.source.rfind('/'));
            const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ok = ok && in >= 0 && out >= 0;
            while (ok) {
                const ssize_t got = read(in, buffer.data(), buffer.size());
                if (got == 0)
                    break;
                ok = got > 0 && WriteAll(out, buffer.data(), static_cast<size_t>(got));
            }
            if (perFileSyncs >= 1)
                ok = ok && fsync(out) == 0;
            close(in);
            ok = close(out) == 0 && ok;
            if (perFileSyncs >= 2) {
                const int folder = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ok = ok && folder >= 0 && fsync(folder) == 0;
                close(folder);
            }
        }
        const int folder = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && folder >= 0 && syncfs(folder) == 0;
        close(folder);
        if (!ok) {
            state.SkipWithError("plain package copy failed");
            break;
        }
        RemovePackageCopy(state);
    }
    Finish(state, PackageBytes());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(256)->ArgName("MiB")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

} // namespace

BENCHMARK(BM_EngineCopy)->Apply(Sizes);
BENCHMARK(BM_PlainCopy)->Apply(Sizes);
BENCHMARK(BM_KernelCopy)->Apply(Sizes);
BENCHMARK(BM_AdapterCopy)
    ->ArgsProduct({{64, 256}, {128, 1024, 4096}})
    ->ArgNames({"MiB", "chunkKiB"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK(BM_EnginePackage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainPackage)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("perFileSyncs")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
