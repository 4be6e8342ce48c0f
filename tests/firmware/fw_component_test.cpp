#include "firmware/fw_component.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/config_info.h"
#include "firmware/gen/sample_images.h"
#include "firmware/image_writer.h"
#include "firmware/product_records.h"
#include "framework/error.h"

namespace rk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Entry numbers handed to the component. Here entry 3 leads to firmware.sb and entry 6 to
// updater.sb, while 0, 1 and 2 have no image file and end in RKERR_NO_FIRMWARE_FILE.
constexpr std::uint8_t kDataEntry = 0;
constexpr std::uint8_t kJanusEntry = 1;
constexpr std::uint8_t kSettingsEntry = 2;
constexpr std::uint8_t kAppEntry = 3;
constexpr std::uint8_t kUpdaterEntry = 6;

std::string Triple(const CRkVersionInfo& v) {
    return std::to_string(v.GetMajor()) + "." + std::to_string(v.GetMinor()) + "." +
           std::to_string(v.GetRevision());
}

// Looks a sample up by name in a map that is built on the first call and kept for the whole run,
// so the returned reference stays valid. An unknown name makes at() throw std::out_of_range, which
// fails the test instead of comparing against an empty image.
const RkSampleImage& Sample(const std::string& name) {
    static const std::map<std::string, RkSampleImage> all = [] {
        std::map<std::string, RkSampleImage> m;
        // Taking each list by value gives a mutable copy, because the elements of an initializer
        // list are const and could not be moved from.
        for (auto list : {ProductSampleImages(), TestSampleImages()}) {
            for (auto& image : list) {
                m.emplace(image.name, std::move(image));
            }
        }
        return m;
    }();
    return all.at(name);
}

// Lowest byte first, as the records store their numbers: 0x0C0A becomes 0A 0C 00 00.
Bytes U32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// A firmware map of (id, language, name) entries, with its count record.
void AddMap(CRkResourceStore& store,
            std::initializer_list<std::tuple<std::uint32_t, std::uint16_t, std::string>> entries) {
    Bytes record;
    for (const auto& [id, lang, name] : entries) {
        Bytes entry = U32(id);
        entry.push_back(std::uint8_t(lang));
        entry.push_back(std::uint8_t(lang >> 8));
        // Widens each character to a UTF-16LE unit by adding a zero high byte, which is right for
        // ASCII names only.
        for (char c : name) {
            entry.push_back(std::uint8_t(c));
            entry.push_back(0);
        }
        // The zero fill gives the entry its fixed size and also terminates the name. A name too
        // long for its field would be cut here without any error.
        entry.resize(kFirmwareMapEntrySize, 0);
        record.insert(record.end(), entry.begin(), entry.end());
    }
    // Both records are needed: the map holds the entries back to back, and the count tells the
    // reader how many of them to take.
    store.Add(kInfoResType, kRecFirmwareMap, kLangInvariant, record);
    store.Add(kInfoResType, kRecFirmwareMapCount, kLangInvariant,
              U32(static_cast<std::uint32_t>(entries.size())));
}

class FwComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests that run in parallel out of each other's
        // directory; removing it first clears what an aborted run with the same id may have left.
        m_dir = std::filesystem::path(::testing::TempDir()) /
                ("rk_fw_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Replaces the contents in place: an existing file is truncated and rewritten, not swapped for
    // a new one, so a component that already has it open sees the new bytes. The change tests
    // depend on this. The stream closes on return, so the file is complete before a component is
    // made.
    void WriteFile(const std::string& name, const Bytes& bytes) {
        std::ofstream out(m_dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    // Builds a component on the fixture's config, error object and directory. Since the
    // constructor loads, whatever the test wants found must be in place before this call. Without
    // a store the images bound into the program are used; passing a store, even an empty one,
    // replaces them.
    std::unique_ptr<CRkFwComponent> Make(std::uint8_t entry, std::uint16_t lang = kLangInvariant,
                                         const CRkResourceStore* store = nullptr) {
        return std::make_unique<CRkFwComponent>(&m_config, &m_error, entry, lang, "CRkFwComponent",
                                                RkFwSources{store, m_dir});
    }

    // Reads the whole payload in one unchecked call. The buffer has exactly the reported size, so
    // no padding can slip into a comparison.
    Bytes Payload(CRkFwComponent& component) {
        Bytes bytes(component.GetSize());
        EXPECT_EQ(component.GetData(0, static_cast<std::uint32_t>(bytes.size()), bytes), 0);
        return bytes;
    }

    std::filesystem::path m_dir;
    CRkConfigInfo m_config;
    CRkError m_error;
};

TEST_F(FwComponentTest, BoundImagesOfTheProgram) {
    auto app = Make(kAppEntry);
    EXPECT_EQ(app->GetErrorCode(), RKERR_SUCCESS);
    EXPECT_TRUE(app->IsLoaded());
    EXPECT_TRUE(app->IsFromResource());
    EXPECT_EQ(app->GetFileName(), "firmware.sb");
    EXPECT_EQ(app->GetFormat(), FormatWhole);
    // A header image counts as payload from its first byte, so the format is FormatWhole and the
    // payload below equals the complete sample, header included.
    EXPECT_EQ(app->GetVersionState(), kVersionsBoth);
    const RkSampleImage& firmware = Sample("firmware.sb");
    EXPECT_EQ(Payload(*app), firmware.bytes);
    CRkVersionInfo version;
    EXPECT_EQ(app->GetProductVersion(&version), 0);
    EXPECT_EQ(Triple(version), "2.4.117");
    EXPECT_EQ(m_config.GetDeviceFeatures(), 0x0100) << "the application image's flags";
    EXPECT_EQ(Bytes(app->GetHeader().begin(), app->GetHeader().end()),
              Bytes(firmware.bytes.begin(), firmware.bytes.begin() + 96));

    // Recorded in the error object with its entry, although it succeeded.
    EXPECT_EQ(m_error.GetSourceName(), "CRkFwComponent");
    EXPECT_EQ(m_error.GetCode(), 0);
    EXPECT_EQ(m_error.GetDriveIndex(), kAppEntry);

    // The updater's flags are not the product's.
    m_config.SetDeviceFeatures(0x1234);
    auto updater = Make(kUpdaterEntry);
    EXPECT_TRUE(updater->IsFromResource());
    EXPECT_EQ(updater->GetComponentVersion(&version), 0);
    EXPECT_EQ(Triple(version), "2.1.9");
    EXPECT_EQ(updater->GetSize(), Sample("updater.sb").bytes.size());
    EXPECT_EQ(m_config.GetDeviceFeatures(), 0x1234);
    EXPECT_EQ(m_error.GetDriveIndex(), kUpdaterEntry);
}

TEST_F(FwComponentTest, FileBesideTheProgramWhenAllowed) {
    const RkSampleImage& text = Sample("text-product-first.sb");
    WriteFile("firmware.sb", text.bytes);
    auto fromFile = Make(kAppEntry);
    EXPECT_TRUE(fromFile->IsLoaded());
    EXPECT_FALSE(fromFile->IsFromResource());
    EXPECT_EQ(fromFile->GetFormat(), FormatTextPayload);
    CRkVersionInfo product, component;
    fromFile->GetProductVersion(&product);
    fromFile->GetComponentVersion(&component);
    EXPECT_EQ(Triple(product), "1.2.3");
    EXPECT_EQ(Triple(component), "1.2.40");
    // Only the last 4097 bytes are payload; the version text and the marker in front of them are
    // left out.
    EXPECT_EQ(Payload(*fromFile), Bytes(text.bytes.end() - 4097, text.bytes.end()));

    // Files withdrawn: the bound image, whatever lies beside the program.
    m_config.SetAllowFirmwareFiles(0);
    auto bound = Make(kAppEntry);
    EXPECT_TRUE(bound->IsFromResource());
    EXPECT_EQ(bound->GetSize(), Sample("firmware.sb").bytes.size());

    // A directory of that name is no image file.
    m_config.SetAllowFirmwareFiles(1);
    std::filesystem::create_directory(m_dir / "updater.sb");
    EXPECT_TRUE(Make(kUpdaterEntry)->IsFromResource());
}

TEST_F(FwComponentTest, HeaderFlagsFromAFile) {
    WriteFile("firmware.sb", Sample("v2-5.0.968.sb").bytes);
    auto v2 = Make(kAppEntry);
    EXPECT_EQ(m_config.GetDeviceFeatures(), 0x0001);
    CRkVersionInfo version;
    v2->GetProductVersion(&version);
    EXPECT_EQ(Triple(version), "5.0.968");

    // Overwrites the file but keeps the same config. The 0x0001 checked at the end is what the
    // previous load stored, so this load must have left the flags alone rather than set them to 0.
    WriteFile("firmware.sb", Sample("v1-rsrc.sb").bytes);
    auto v1 = Make(kAppEntry);
    EXPECT_EQ(v1->GetFormat(), FormatWhole);
    v1->GetComponentVersion(&version);
    EXPECT_EQ(Triple(version), "3.0.1");
    EXPECT_EQ(m_config.GetDeviceFeatures(), 0x0001) << "the first layout has no flags";
}

TEST_F(FwComponentTest, EntriesWithoutAFile) {
    for (std::uint8_t entry : {kDataEntry, kJanusEntry, kSettingsEntry, std::uint8_t{7}}) {
        // Wipes the shared error object on every round, so the empty source name at the end shows
        // that neither this construction nor its Load call recorded anything.
        m_error.Clear();
        auto component = Make(entry);
        EXPECT_EQ(component->GetErrorCode(), RKERR_NO_FIRMWARE_FILE) << int{entry};
        EXPECT_FALSE(component->IsLoaded());
        EXPECT_EQ(component->GetSize(), 0u);
        EXPECT_EQ(component->Load(), RKERR_FW_FILE_OPEN);
        EXPECT_EQ(m_error.GetSourceName(), "") << "nothing to record";
    }
    // Config and error object may both be null. The constructor then still reports a result and
    // has nowhere to record it.
    CRkFwComponent noConfig(nullptr, nullptr, kAppEntry, kLangInvariant);
    EXPECT_EQ(noConfig.GetErrorCode(), RKERR_NO_FIRMWARE_FILE);
}

TEST_F(FwComponentTest, NeitherFileNorBoundImage) {
    const CRkResourceStore empty;
    auto component = Make(kAppEntry, kLangInvariant, &empty);
    EXPECT_FALSE(component->IsLoaded());
    // Finding nothing during construction is not reported as an error, so a caller has to ask
    // IsLoaded. An explicit Load does return the failure.
    EXPECT_EQ(component->GetErrorCode(), RKERR_SUCCESS) << "left as it was";
    EXPECT_EQ(component->GetFormat(), FormatText);
    EXPECT_EQ(component->Load(), RKERR_FW_FILE_OPEN);
    EXPECT_EQ(m_error.GetDriveIndex(), kAppEntry) << "the report names the missing file";

    // The file appears: the next load takes it; when it goes, the load fails again.
    WriteFile("firmware.sb", Sample("v2-1.1.3.sb").bytes);
    // Load searches again each time and does not remember the earlier miss. A failing Load also
    // drops the previous image, so size and loaded state go back to empty.
    EXPECT_EQ(component->Load(), RKERR_SUCCESS);
    EXPECT_TRUE(component->IsLoaded());
    EXPECT_EQ(component->GetSize(), 4097u);
    std::filesystem::remove(m_dir / "firmware.sb");
    EXPECT_EQ(component->Load(), RKERR_FW_FILE_OPEN);
    EXPECT_FALSE(component->IsLoaded());
    EXPECT_EQ(component->GetSize(), 0u);
}

// Two lookups run one after the other: the map turns name and language into an id, then the image
// is sought by that id and the language. Both try the exact language, then the primary one in its
// low ten bits (0x0C0A gives 0x000A), then 0x7F. In the last case the map holds only 0x0407, so no
// id is found although images are bound. The directory stays empty, so no file can hide a wrong
// answer.
TEST_F(FwComponentTest, BoundLanguageFallback) {
    const Bytes spanish = Sample("v1-rkmp.sb").bytes;
    const Bytes invariant = Sample("v2-1.1.3.sb").bytes;
    struct Case {
        const char* name;
        std::uint16_t mapLang;        // language of the firmware-map entry
        std::uint16_t componentLang;  // the component's language
        bool spanishBound;            // 0x000A image bound besides the 0x7F one
        const Bytes* expected;        // null: nothing found
    };
    const Case cases[] = {
        {"primary language", 0x0C0A, 0x0C0A, true, &spanish},
        {"invariant after primary", 0x0C0A, 0x0C0A, false, &invariant},
        {"invariant asked", 0x7F, 0x7F, true, &invariant},
        // The map lists the image in the invariant language only: found all the same, and the
        // image itself still comes in the nearest language bound.
        {"map entry only invariant", 0x7F, 0x0C0A, true, &spanish},
        {"map entry and image only invariant", 0x7F, 0x0C0A, false, &invariant},
        {"map entry in an unrelated language", 0x0407, 0x0C0A, true, nullptr},
    };
    for (const Case& c : cases) {
        CRkResourceStore store;
        AddMap(store, {{1, c.mapLang, "firmware.sb"}});
        // The invariant image is bound in every case, so whether it or the Spanish one comes back
        // depends on the language search alone.
        store.Add(kFirmwareResType, 1, kLangInvariant, invariant);
        if (c.spanishBound) {
            store.Add(kFirmwareResType, 1, 0x000A, spanish);
        }
        auto component = Make(kAppEntry, c.componentLang, &store);
        EXPECT_EQ(component->IsLoaded(), c.expected != nullptr) << c.name;
        if (c.expected != nullptr) {
            EXPECT_TRUE(component->IsFromResource());
            EXPECT_EQ(Payload(*component), *c.expected) << c.name;
        }
    }
}

TEST_F(FwComponentTest, BoundTextImageIsScannedByCarriageReturns) {
    CRkResourceStore store;
    AddMap(store, {{1, kLangInvariant, "firmware.sb"}, {2, kLangInvariant, "updater.sb"}});
    const RkSampleImage& text = Sample("text-component-first.sb");  // CR LF lines
    store.Add(kFirmwareResType, 1, kLangInvariant, text.bytes);
    const std::vector<std::string> lfLines = {"Product Version: 1.0.0", "Component Version: 1.0.1"};
    store.Add(kFirmwareResType, 2, kLangInvariant, BuildTextImage(lfLines, "\n", Bytes{1, 2, 3}));

    auto app = Make(kAppEntry, kLangInvariant, &store);
    EXPECT_EQ(app->GetFormat(), FormatTextPayload);
    EXPECT_EQ(app->GetVersionState(), kVersionsBoth);
    EXPECT_EQ(app->GetSize(), 4097u);

    // Line feeds alone do not end a bound image's line: one line, the product version only.
    auto updater = Make(kUpdaterEntry, kLangInvariant, &store);
    EXPECT_EQ(updater->GetVersionState(), kVersionsProductOnly);
    EXPECT_EQ(updater->GetFormat(), FormatTextPayload);
    EXPECT_EQ(Payload(*updater), (Bytes{1, 2, 3}));
}

// Loaded means that an image was found, not that it can be used: all these cases are loaded, and
// only the error code tells whether there is a payload. The long line ends the version scan before
// any version is seen, which makes the whole file the payload.
TEST_F(FwComponentTest, PayloadFailures) {
    struct Case {
        const char* name;
        Bytes image;
        RkResult code;
        RkImageFormat format;
    };
    const Case cases[] = {
        {"no marker", Sample("text-no-marker.sb").bytes, RKERR_FW_FILE_READ, FormatText},
        {"empty file", {}, RKERR_FW_FILE_OPEN, FormatWhole},
        {"long line: whole file", Sample("text-long-line.sb").bytes, RKERR_SUCCESS, FormatWhole},
    };
    for (const Case& c : cases) {
        WriteFile("firmware.sb", c.image);
        auto component = Make(kAppEntry);
        EXPECT_TRUE(component->IsLoaded()) << c.name;
        EXPECT_EQ(component->GetErrorCode(), c.code) << c.name;
        EXPECT_EQ(component->GetFormat(), c.format) << c.name;
        EXPECT_EQ(m_error.GetCode(), c.code) << c.name;
    }
    // Without payload every read is padding.
    WriteFile("firmware.sb", Sample("text-no-marker.sb").bytes);
    auto component = Make(kAppEntry);
    EXPECT_EQ(component->GetSize(), 0u);
    CRkByteArray out(16);
    EXPECT_EQ(component->ReadPadded(0, 16, out), 0);
    EXPECT_EQ(out.Bytes()[0], 0xFF);
    EXPECT_EQ(out.Bytes()[15], 0xFF);
}

TEST_F(FwComponentTest, ImageTooLargeToHold) {
    { std::ofstream create(m_dir / "firmware.sb"); }
    // One byte above the limit, the smallest size that must be refused. resize_file needs an
    // existing file, hence the empty one created first. The file still counts as loaded, but has
    // no payload.
    std::filesystem::resize_file(m_dir / "firmware.sb", kMaxImageSize + 1);  // sparse
    auto component = Make(kAppEntry);
    EXPECT_TRUE(component->IsLoaded());
    EXPECT_FALSE(component->IsFromResource());
    EXPECT_EQ(component->GetErrorCode(), RKERR_NO_MEMORY);
    EXPECT_EQ(component->GetSize(), 0u);
}

TEST_F(FwComponentTest, ReadPaddedAndSizes) {
    const Bytes image = Sample("v2-1.1.3.sb").bytes;  // 4097 bytes, all payload
    WriteFile("firmware.sb", image);
    auto component = Make(kAppEntry);
    ASSERT_EQ(component->GetSize(), 4097u);
    // Rounds up: 4097 bytes are two full units of 2048 and one byte, so 3. A unit size of 0 gives
    // 0 instead of a division by zero.
    EXPECT_EQ(component->GetSizeInUnits(2048), 3u);
    EXPECT_EQ(component->GetSizeInUnits(4097), 1u);
    EXPECT_EQ(component->GetSizeInUnits(1), 4097u);
    EXPECT_EQ(component->GetSizeInUnits(0), 0u);

    // At most the smaller of length and destination size is written, with 0xFF beyond the payload,
    // and the rest of the destination is left alone: offset 4095, length 4 and a destination of 6
    // give two image bytes, two 0xFF and two untouched zeros. An offset at or past the end is
    // different: it fills the whole destination whatever the length, as 5000 with length 2 and a
    // destination of 4 shows.
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint32_t length;
        std::uint32_t destination;
        Bytes expected;  // the destination afterwards; it starts as 0x00 bytes
    };
    const Case cases[] = {
        {"inside", 100, 4, 4, Bytes(image.begin() + 100, image.begin() + 104)},
        {"at the end", 4097, 8, 8, Bytes(8, 0xFF)},
        {"past the end", 1u << 30, 8, 8, Bytes(8, 0xFF)},
        {"across the end",
         4095,
         8,
         8,
         {image[4095], image[4096], 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"length below the destination", 4095, 4, 6, {image[4095], image[4096], 0xFF, 0xFF, 0, 0}},
        {"past the end fills all", 5000, 2, 4, Bytes(4, 0xFF)},
        {"length above the destination", 0, 64, 3, Bytes(image.begin(), image.begin() + 3)},
    };
    for (const Case& c : cases) {
        CRkByteArray out(c.destination);
        EXPECT_EQ(component->ReadPadded(c.offset, c.length, out), 0) << c.name;
        EXPECT_EQ(Bytes(out.Bytes().begin(), out.Bytes().end()), c.expected) << c.name;
    }

    Bytes buffer(8, 0x11);
    EXPECT_EQ(component->GetData(4093, 8, buffer), 0);
    EXPECT_EQ(buffer,
              (Bytes{image[4093], image[4094], image[4095], image[4096], 0xFF, 0xFF, 0xFF, 0xFF}));
    Bytes small(4, 0x11);
    // Unlike ReadPadded, which clips the length to the destination, GetData refuses a buffer
    // shorter than the length and leaves it unchanged.
    EXPECT_EQ(component->GetData(0, 8, small), RKERR_INVALID_REQUEST);
    EXPECT_EQ(small, Bytes(4, 0x11));
}

// The payload of a file is read from the private copy the load made, chunk by chunk: a file
// renamed, replaced, changed in place or cut short after the load is never what is read, and
// a checked pass in order from the start confirms the load's fingerprint at its end.
TEST_F(FwComponentTest, PayloadReadsComeFromTheLoadsCopyWhateverHappensToTheFile) {
    const Bytes text = Sample("text-product-first.sb").bytes;  // payload: its last 4097 bytes
    const Bytes payload(text.end() - 4097, text.end());
    WriteFile("firmware.sb", text);
    auto component = Make(kAppEntry);
    ASSERT_EQ(component->GetSize(), 4097u);
    const auto pass = [&](std::uint32_t chunk) {
        Bytes read;
        RkResult last = RKERR_SUCCESS;
        CRkByteArray out(chunk);
        for (std::uint64_t at = 0; at < 4097 && last == RKERR_SUCCESS; at += chunk) {
            last = component->ReadChecked(at, chunk, out);
            read.insert(read.end(), out.Bytes().begin(), out.Bytes().end());
        }
        read.resize(4097);
        return std::make_pair(last, read);
    };
    EXPECT_EQ(pass(1024), std::make_pair(RKERR_SUCCESS, payload));
    EXPECT_EQ(pass(4096), std::make_pair(RKERR_SUCCESS, payload)) << "a second pass";

    const std::pair<std::string, Bytes> afterwards[] = {
        {"replaced", Bytes(text.size(), 0x5A)},
        {"changed in place",
         [&] {
             Bytes changed = text;
             changed[changed.size() - 2000] ^= 0x80;
             return changed;
         }()},
        {"cut short", Bytes(text.begin(), text.end() - 100)},
    };
    for (const auto& [what, bytes] : afterwards) {
        WriteFile("firmware.sb", bytes);
        EXPECT_EQ(pass(512), std::make_pair(RKERR_SUCCESS, payload)) << what;
        CRkByteArray tail(1024);
        EXPECT_EQ(component->ReadChecked(3072, 1024, tail), RKERR_SUCCESS) << what;
        Bytes now(4097);
        EXPECT_EQ(component->GetData(0, 4097, now), RKERR_SUCCESS) << what;
        EXPECT_EQ(now, payload) << what;
    }
    std::filesystem::remove(m_dir / "firmware.sb");
    EXPECT_EQ(pass(1024), std::make_pair(RKERR_SUCCESS, payload)) << "removed";
}

// The verdict of the image inspector goes with every loaded image: usable ones pass, a file
// of 0xFF bytes (no header, no version text) and a header with a field that is no decimal
// digit are refused with the reason.
TEST_F(FwComponentTest, EachLoadedImageCarriesTheInspectorsVerdict) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* problem;  // nullptr: usable
    };
    const Case cases[] = {
        {"header image", Sample("v2-1.1.3.sb").bytes, nullptr},
        {"text image", Sample("text-product-first.sb").bytes, nullptr},
        {"erased bytes", Bytes(1 << 20, 0xFF), "no image header and no version text"},
        {"not decimal", Sample("v2-not-bcd.sb").bytes, "not a decimal digit"},
        {"no marker", Sample("text-no-marker.sb").bytes, "no 0x1A \"RKMP\" marker"},
    };
    for (const Case& c : cases) {
        WriteFile("firmware.sb", c.bytes);
        auto component = Make(kAppEntry);
        ASSERT_TRUE(component->IsLoaded()) << c.name;
        const RkImageVerdict& verdict = component->GetVerdict();
        if (c.problem == nullptr) {
            EXPECT_TRUE(verdict.Usable()) << c.name;
            continue;
        }
        ASSERT_FALSE(verdict.Usable()) << c.name;
        EXPECT_NE(verdict.problems.front().find(c.problem), std::string::npos)
            << c.name << ": " << verdict.problems.front();
    }
}

// A header image is read through at the load in pieces, never held whole; what the load
// fingerprints that way must be what a later pass in order reads, over every piece boundary.
TEST_F(FwComponentTest, ALargeHeaderImageLoadsInPiecesIntoItsCopy) {
    RkHeaderFields fields;
    fields.product = {2, 3, 4};
    fields.component = {5, 6, 7};
    const Bytes image = BuildHeaderImage(fields, DeterministicBytes(7, 600 * 1024 + 1000));
    WriteFile("firmware.sb", image);
    auto component = Make(kAppEntry);
    ASSERT_EQ(component->GetErrorCode(), RKERR_SUCCESS);
    ASSERT_EQ(component->GetSize(), image.size());
    CRkVersionInfo version;
    ASSERT_EQ(component->GetComponentVersion(&version), RKERR_SUCCESS);
    EXPECT_EQ(Triple(version), "5.6.7");

    const auto pass = [&] {
        Bytes read;
        RkResult last = RKERR_SUCCESS;
        CRkByteArray out(64 * 1024);
        for (std::uint64_t at = 0; at < image.size() && last == RKERR_SUCCESS; at += 64 * 1024) {
            last = component->ReadChecked(at, 64 * 1024, out);
            read.insert(read.end(), out.Bytes().begin(), out.Bytes().end());
        }
        read.resize(image.size());
        return std::make_pair(last, read);
    };
    EXPECT_EQ(pass(), std::make_pair(RKERR_SUCCESS, image));

    Bytes changed = image;
    changed[300 * 1024] ^= 0x01;  // inside the load's second piece
    WriteFile("firmware.sb", changed);
    EXPECT_EQ(pass(), std::make_pair(RKERR_SUCCESS, image)) << "the load's copy is read";
}

}  // namespace
}  // namespace rk
