// One firmware image of the product as the updater uses it: found by the file name of its
// drive-table entry, taken from a file beside the program when the configuration allows it and
// the file exists, else from the resources bound into the program; its versions read from the
// header or the text preamble; its payload handed out by offset and length, padded with 0xFF.
//
// The payload is not held in memory: a bound image is read where the program keeps it; an
// image file is copied, as the load reads it, into a private snapshot (an anonymous temporary
// file that nothing else can open), and every later read is of that copy. What is analysed,
// judged, written and verified is therefore one and the same image, whatever happens to the
// file meanwhile. A checked pass (the reads that send the image to the player) still compares
// the fingerprint of what it read with the load's when it reaches the end.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "firmware/fingerprint.h"
#include "firmware/fw_image.h"
#include "firmware/image_verdict.h"
#include "firmware/resource_store.h"
#include "framework/base.h"
#include "framework/byte_array.h"
#include "framework/version_info.h"

class CRkConfigInfo;
class CRkError;

// Where a component looks for its image. The defaults are the program's: its own bound
// resources and the working directory.
struct RkFwSources {
    const rk::CRkResourceStore* pResources = nullptr;  // null: rk::ProgramResources()
    std::filesystem::path fileDir;                     // empty: the working directory
};

class CRkFwComponent : public CRkBase {
public:
    // Finds the entry's file name in the drive table (system and hidden data entries only) and
    // loads the image, then records itself with the entry index in `pErrorRecord`, whatever the
    // outcome. Without a file name the error code is RKERR_NO_FIRMWARE_FILE and nothing is
    // loaded. `pConfig` and `pErrorRecord` are not owned; `pErrorRecord` may be null.
    CRkFwComponent(CRkConfigInfo* pConfig, CRkError* pErrorRecord, std::uint8_t entryIndex,
                   std::uint16_t langId, std::string_view name = "CRkFwComponent",
                   RkFwSources sources = {});
    CRkFwComponent(const CRkFwComponent&) = delete;
    CRkFwComponent& operator=(const CRkFwComponent&) = delete;
    ~CRkFwComponent() override;

    // Loads (again): RKERR_FW_FILE_OPEN when neither a file nor a bound image is found (the
    // error code is then left as it was); otherwise 0, with the payload's result in the error
    // code: 0, RKERR_FW_FILE_OPEN (no data), RKERR_FW_FILE_READ (text without its marker) or
    // RKERR_NO_MEMORY.
    RkResult Load();

    bool IsLoaded() const { return m_loaded; }
    // Whether the loaded image may be sent, and why not (the image inspector's judgement, and
    // a file that could not be read whole or copied); a component that is not loaded has no
    // verdict of its own: the load's result tells.
    const rk::RkImageVerdict& GetVerdict() const { return m_verdict; }
    bool IsFromResource() const { return m_fromResource; }
    rk::RkImageFormat GetFormat() const { return m_imageFormat; }
    rk::RkVersionState GetVersionState() const { return m_versionState; }
    std::uint8_t GetEntryIndex() const { return m_entryIndex; }
    const std::string& GetFileName() const { return m_fileName; }
    std::span<const std::uint8_t, rk::kImageHeaderSize> GetHeader() const { return m_header; }

    // Payload size in bytes; 0 without payload.
    std::uint64_t GetSize() const;
    // Payload size in units of `unit` bytes, rounded up; 0 when `unit` is 0.
    std::uint64_t GetSizeInUnits(std::uint32_t unit) const;

    // Fills `destination` from payload byte `offset` on: at most `length` bytes (and never more
    // than the destination holds) are copied, positions past the payload's end become 0xFF; an
    // offset at or past the end makes the whole destination 0xFF. Returns 0, or
    // RKERR_FW_FILE_READ when the image file cannot be read there (the destination must not be
    // used then). Not for two threads at once: the file's position is the component's.
    RkResult ReadPadded(std::uint64_t offset, std::uint32_t length,
                        CRkByteArray& destination) const;
    // ReadPadded for the reads that send the image: a read at offset 0 starts a checked pass,
    // each read at the offset where the previous one ended continues it, any other read ends it
    // unchecked. The read that reaches the payload's end fails with RKERR_FW_FILE_READ when the
    // pass's bytes are not those the load analysed (the file was changed in place since).
    RkResult ReadChecked(std::uint64_t offset, std::uint32_t length,
                         CRkByteArray& destination) const;
    // ReadPadded into `buffer` (its first `length` bytes). Refuses (RKERR_INVALID_REQUEST,
    // nothing written) a buffer shorter than `length`.
    RkResult GetData(std::uint64_t offset, std::uint32_t length, std::span<std::uint8_t> buffer);

    // A fingerprint of the payload as the load read it (CRkFingerprint); 0 before a load.
    std::uint64_t GetFingerprint() const { return m_fingerprint; }
    RkResult GetProductVersion(CRkVersionInfo* destination) const;
    RkResult GetComponentVersion(CRkVersionInfo* destination) const;

private:
    // What the load takes from an image file. A header image (the most common, and the
    // largest) is read through once in pieces, never held: its head is analysed and all of it
    // fingerprinted. Any other image is held whole while it is analysed.
    struct FileRead {
        std::optional<rk::RkImageInfo> headerInfo;
        std::array<std::uint8_t, rk::kImageHeaderSize> head{};
        std::uint64_t fingerprint = 0;  // with `headerInfo`
        std::uint64_t size = 0;
        std::unique_ptr<CRkByteArray> whole;
        RkResult result = RKERR_SUCCESS;
        std::string why;  // with a result: what went wrong, for the verdict
    };
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // The private copy of an image file: an anonymous temporary file, or, on a system without
    // a writable temporary folder, the bytes in memory.
    struct ImageCopy {
        std::unique_ptr<std::FILE, FileCloser> file;
        std::unique_ptr<CRkByteArray> memory;
    };
    static constexpr std::size_t kLoadPiece = 256 * 1024;
    // Reads the file beside the program into `copy` (a private copy of it); false when it does
    // not open. The payload reads that follow are of the copy.
    bool ReadImageFile(ImageCopy& copy, FileRead* read);
    // The bound image for the file name, in `m_langId` or its fallbacks; empty when none.
    std::span<const std::uint8_t> FindBoundImage() const;
    bool IsUpdaterEntry() const;

    CRkConfigInfo* m_pConfig;  // not owned
    std::uint8_t m_entryIndex;
    std::uint16_t m_langId;
    RkFwSources m_sources;
    // The payload: a view of the bound image, or its place in the private copy of the file.
    std::span<const std::uint8_t> m_boundPayload;
    ImageCopy m_file;
    // Where the next read of `m_file` starts without a seek (the write and the read-back go
    // through the image in order); unknown after a failure.
    static constexpr std::uint64_t kReadAtUnknown = ~std::uint64_t{0};
    mutable std::uint64_t m_readAt = kReadAtUnknown;
    std::uint64_t m_fileOffset = 0;
    std::uint64_t m_payloadSize = 0;
    std::uint64_t m_fingerprint = 0;  // of the payload as the load read it
    // The pass in order in progress: how far it has read, and the fingerprint so far.
    mutable std::uint64_t m_passAt = 0;
    mutable bool m_passOn = false;
    mutable rk::CRkFingerprint m_pass;
    CRkVersionInfo m_productVersion;
    CRkVersionInfo m_componentVersion;
    rk::RkVersionState m_versionState = rk::kVersionsNone;
    rk::RkImageFormat m_imageFormat = rk::FormatText;
    rk::RkImageVerdict m_verdict;
    std::array<std::uint8_t, rk::kImageHeaderSize> m_header{};
    std::span<const std::uint8_t> m_boundData;  // the bound image while it is the source
    std::string m_fileName;
    bool m_loaded = false;
    bool m_fromResource = false;
};
