// A sector transfer through the host-backed transport to a virtual player allocates nothing per
// 64 KiB chunk once its first chunk has gone: the sector commands, their blocks and response
// arrays and the transfer's chunk buffer are kept from one chunk to the next. Every allocation
// of the process is counted (this binary's own operator new), so a stray one on any thread of
// the command path shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "config/product_ids.h"
#include "engine/msc_media.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};

// Not inlined into the delete operators: where they are inlined next to a `new` (gtest's
// factories), GCC would otherwise see that `new`'s pointer reach free() and warn.
[[gnu::noinline]] void Release(void* p) noexcept {
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

namespace fs = std::filesystem;

TEST(ChunkAllocationTest, AWholeDriveWriteAndReadBackAllocateNothingPerChunk) {
    const fs::path dir = fs::temp_directory_path() / ("rk-chunk-alloc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        rk::CRkSimHost sim;
        rksim::CreateOptions options;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        std::string why;
        auto made = rksim::Player::Create((dir / "player").string(), options, why);
        ASSERT_TRUE(made) << why;
        sim.Connect(std::shared_ptr<rksim::Player>(std::move(made)));
        // No logger and no progress: their own records would allocate for every command.
        CRkConfigInfo config;
        CRkError record;
        RkEngineContext engine;
        engine.pConfig = &config;
        engine.device = {&record, nullptr, nullptr, nullptr, nullptr, &sim};
        CRkMscMedia* media = nullptr;
        std::unique_ptr<CRkUsbMscDev> device = RkMakeMscDevice(engine, &media);
        ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
        ASSERT_EQ(device->EraseMedia(0), RKERR_SUCCESS);
        ASSERT_EQ(media->SetAllocationTable(), RKERR_SUCCESS);
        ASSERT_EQ(media->MatchDrivesToTable(), RKERR_SUCCESS);
        CRkSystemDrive& drive = *media->GetSystemDrive(0);

        // What one transfer allocates, for a source of one chunk and of eight.
        const auto allocationsFor = [&](std::uint32_t chunks) {
            CRkByteArray source(chunks * 64 * 1024);
            CRkByteArray back(chunks * 64 * 1024);
            source.Fill(0x5A);
            const std::uint64_t before = g_allocations.load();
            EXPECT_EQ(drive.WriteAll(source), RKERR_SUCCESS);
            EXPECT_EQ(drive.ReadAll(back), RKERR_SUCCESS);
            const std::uint64_t count = g_allocations.load() - before;
            EXPECT_FALSE(source.IsNotEqual(back));
            return count;
        };
        (void)allocationsFor(1);  // the first transfer makes what is kept
        const std::uint64_t one = allocationsFor(1);
        const std::uint64_t eight = allocationsFor(8);
        EXPECT_EQ(eight, one) << "allocations grow with the count of chunks";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
