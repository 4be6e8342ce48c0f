#include "firmware/fw_component.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#include "config/config_info.h"
#include "firmware/product_records.h"
#include "framework/error.h"

CRkFwComponent::CRkFwComponent(CRkConfigInfo* pConfig, CRkError* pErrorRecord,
                               std::uint8_t entryIndex, std::uint16_t langId, std::string_view name,
                               RkFwSources sources)
    : CRkBase(name),
      m_pConfig(pConfig),
      m_entryIndex(entryIndex),
      m_langId(langId),
      m_sources(std::move(sources)) {
    // Looked up here as well as in Load(), because Load() reports a missing name only through its
    // return value, while the constructor has to report it through the error code.
    if (m_pConfig == nullptr || m_pConfig->GetDriveFileName(m_entryIndex, &m_fileName) != 0 ||
        m_fileName.empty()) {
        m_fileName.clear();
        SetError(RKERR_NO_FIRMWARE_FILE);
        return;
    }
    Load();
    if (pErrorRecord != nullptr) {
        pErrorRecord->SaveStatusWithIndex(*this, m_entryIndex);
    }
}

CRkFwComponent::~CRkFwComponent() = default;

RkResult CRkFwComponent::Load() {
    // Forget the previous image entirely, so that a reload never mixes two images.
    m_loaded = false;
    m_fromResource = false;
    m_boundPayload = {};
    m_file = ImageCopy{};
    m_verdict = rk::RkImageVerdict{};
    m_readAt = kReadAtUnknown;
    m_fileOffset = 0;
    m_payloadSize = 0;
    m_fingerprint = 0;
    m_passOn = false;
    m_boundData = {};
    m_productVersion = CRkVersionInfo();
    m_componentVersion = CRkVersionInfo();
    m_versionState = rk::kVersionsNone;
    m_imageFormat = rk::FormatText;
    m_header.fill(0);
    m_fileName.clear();
    if (m_pConfig == nullptr || m_pConfig->GetDriveFileName(m_entryIndex, &m_fileName) != 0 ||
        m_fileName.empty()) {
        m_fileName.clear();
        return RKERR_FW_FILE_OPEN;
    }

    // The file's bytes are held only while they are analysed; the payload is read from the
    // open file again whenever it is needed.
    FileRead read;
    ImageCopy file;
    std::span<const std::uint8_t> image;  // what is analysed: the whole image, or its head
    if (m_pConfig->GetAllowFirmwareFiles() != 0 && ReadImageFile(file, &read)) {
        if (read.headerInfo) {
            image = read.head;
        } else if (read.whole) {
            image = read.whole->Bytes();
        }
    } else {
        const rk::RkBoundItem* item = nullptr;
        const rk::CRkResourceStore& store =
            m_sources.pResources != nullptr ? *m_sources.pResources : rk::ProgramResources();
        const std::int64_t id = rk::FindBoundResourceId(store, m_fileName, m_langId);
        if (id >= 0) {
            item = store.Find(rk::kFirmwareResType, static_cast<std::uint32_t>(id), m_langId);
        }
        if (item == nullptr) {
            return RKERR_FW_FILE_OPEN;
        }
        m_fromResource = true;
        m_boundData = item->data;
        image = item->data;
    }
    m_loaded = true;
    if (read.result != RKERR_SUCCESS) {
        m_verdict.problems.push_back(read.why);
        SetError(read.result);
        return RKERR_SUCCESS;
    }

    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), m_header.size()),
                m_header.begin());
    const rk::RkImageInfo info =
        read.headerInfo ? *read.headerInfo
                        : rk::AnalyseImage(image, m_fromResource ? rk::RkTextSource::kResource
                                                                 : rk::RkTextSource::kFile);
    m_imageFormat = info.header.format;
    m_productVersion = info.product;
    m_componentVersion = info.component;
    m_versionState = info.versionState;
    m_verdict = rk::JudgeImage(info, m_fromResource ? image.size() : read.size);
    // The application images' feature word tells the drives how the player treats its
    // licence data; the updater's own word does not count.
    if (info.header.format == rk::FormatHeaderV2 && !IsUpdaterEntry()) {
        m_pConfig->SetDeviceFeatures(info.header.flags);
    }
    if (info.result == RKERR_FW_FILE_READ) {
        SetError(RKERR_FW_FILE_READ);
        return RKERR_SUCCESS;
    }

    if (m_fromResource) {
        m_boundPayload = image.subspan(static_cast<std::size_t>(info.payloadOffset),
                                       static_cast<std::size_t>(info.payloadSize));
        rk::CRkFingerprint fingerprint;
        fingerprint.Add(m_boundPayload);
        m_fingerprint = fingerprint.Value();
    } else {
        if (read.headerInfo) {
            m_fingerprint = read.fingerprint;  // (the payload is the whole file)
        } else {
            rk::CRkFingerprint fingerprint;
            fingerprint.Add(image.subspan(static_cast<std::size_t>(info.payloadOffset),
                                          static_cast<std::size_t>(info.payloadSize)));
            m_fingerprint = fingerprint.Value();
        }
        m_fileOffset = info.payloadOffset;
        m_file = std::move(file);
        m_readAt = kReadAtUnknown;  // (the copy's position is at its end)
    }
    m_payloadSize = info.payloadSize;
    m_imageFormat = info.format;
    SetError(info.result);
    return RKERR_SUCCESS;
}

bool CRkFwComponent::ReadImageFile(ImageCopy& snapshot, FileRead* read) {
    const std::filesystem::path path = m_sources.fileDir.empty() ? std::filesystem::path(m_fileName)
                                                                 : m_sources.fileDir / m_fileName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const auto fail = [read](RkResult code, std::string why) {
        read->result = code;
        read->why = std::move(why);
        return true;
    };
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return fail(RKERR_FW_FILE_READ, "its size cannot be read (" + ec.message() + ")");
    }
    read->size = size;
    // Too large to be an image, or to hold: refused as the allocation would be.
    if (size > rk::kMaxImageSize) {
        return fail(RKERR_NO_MEMORY, "larger than the " + std::to_string(rk::kMaxImageSize) +
                                         " bytes an image may have");
    }
    // The private copy every later read is of: made as the file is read, so it holds exactly
    // the bytes the analysis and the fingerprint saw.
    ImageCopy copy;
    copy.file.reset(std::tmpfile());
    if (!copy.file) {
        copy.memory =
            std::make_unique<CRkByteArray>(static_cast<std::uint32_t>(size), RkForOverwrite{});
        if (copy.memory->GetErrorCode() != RKERR_SUCCESS) {
            return fail(RKERR_NO_MEMORY, "no temporary file and no memory for a copy of it");
        }
    }
    std::uint64_t kept = 0;
    const auto keep = [&copy, &kept](std::span<const std::uint8_t> bytes) {
        if (copy.file) {
            if (!bytes.empty() &&
                std::fwrite(bytes.data(), 1, bytes.size(), copy.file.get()) != bytes.size()) {
                return false;
            }
        } else if (kept + bytes.size() <= copy.memory->GetCount()) {
            std::copy(bytes.begin(), bytes.end(), copy.memory->Data() + kept);
        } else {
            return false;
        }
        kept += bytes.size();
        return true;
    };
    const auto flushed = [&copy] { return !copy.file || std::fflush(copy.file.get()) == 0; };
    const std::string kNotStable = "it changed or could not be read while it was loaded";
    const std::string kNoCopy = "the private copy of it could not be written";
    // Shorter or longer than it was a moment ago: not a stable image.
    const auto readExactly = [&in](std::uint8_t* to, std::size_t n) {
        in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
        return in.gcount() == static_cast<std::streamsize>(n);
    };
    const std::size_t headSize = std::min<std::uintmax_t>(size, read->head.size());
    if (!readExactly(read->head.data(), headSize)) {
        return fail(RKERR_FW_FILE_READ, kNotStable);
    }
    const auto head = std::span<const std::uint8_t>(read->head).first(headSize);
    if (std::optional<rk::RkImageInfo> info = rk::AnalyseHeaderImage(head, size)) {
        CRkByteArray piece(static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, kLoadPiece)),
                           RkForOverwrite{});
        if (piece.GetErrorCode() != RKERR_SUCCESS) {
            return fail(RKERR_NO_MEMORY, "no memory to read it");
        }
        if (!keep(head)) {
            return fail(RKERR_FW_FILE_READ, kNoCopy);
        }
        rk::CRkFingerprint fingerprint;
        fingerprint.Add(head);
        for (std::uintmax_t at = headSize; at < size;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uintmax_t>(size - at, kLoadPiece));
            if (!readExactly(piece.Data(), n)) {
                return fail(RKERR_FW_FILE_READ, kNotStable);
            }
            if (!keep(piece.Bytes().first(n))) {
                return fail(RKERR_FW_FILE_READ, kNoCopy);
            }
            fingerprint.Add(piece.Bytes().first(n));
            at += n;
        }
        if (in.peek() != EOF) {
            return fail(RKERR_FW_FILE_READ, kNotStable);
        }
        if (!flushed()) {
            return fail(RKERR_FW_FILE_READ, kNoCopy);
        }
        read->headerInfo = info;
        read->fingerprint = fingerprint.Value();
        snapshot = std::move(copy);
        return true;
    }
    // Not cleared first: the head and the read fill it.
    auto bytes = std::make_unique<CRkByteArray>(static_cast<std::uint32_t>(size), RkForOverwrite{});
    if (bytes->GetErrorCode() != RKERR_SUCCESS) {
        return fail(RKERR_NO_MEMORY, "no memory to read it");
    }
    std::copy(head.begin(), head.end(), bytes->Data());
    if (!readExactly(bytes->Data() + headSize, size - headSize) || in.peek() != EOF) {
        return fail(RKERR_FW_FILE_READ, kNotStable);
    }
    if (!keep(bytes->Bytes()) || !flushed()) {
        return fail(RKERR_FW_FILE_READ, kNoCopy);
    }
    read->whole = std::move(bytes);
    snapshot = std::move(copy);
    return true;
}

bool CRkFwComponent::IsUpdaterEntry() const {
    std::uint8_t updater = 0;
    return m_pConfig->FindUpdaterEntry(&updater) == RKERR_SUCCESS && updater == m_entryIndex;
}

std::uint64_t CRkFwComponent::GetSize() const {
    return m_payloadSize;
}

std::uint64_t CRkFwComponent::GetSizeInUnits(std::uint32_t unit) const {
    if (unit == 0) {
        return 0;
    }
    // Adding unit - 1 rounds up: 1025 bytes in units of 512 give 1536 / 512 = 3.
    return (GetSize() + unit - 1) / unit;
}

RkResult CRkFwComponent::ReadPadded(std::uint64_t offset, std::uint32_t length,
                                    CRkByteArray& destination) const {
    const std::uint64_t size = GetSize();
    const std::span<std::uint8_t> out = destination.Bytes();
    if (offset >= size) {
        std::fill(out.begin(), out.end(), 0xFF);
        return RKERR_SUCCESS;
    }
    const std::size_t wanted = std::min<std::size_t>(length, out.size());
    const std::size_t available = std::min<std::uint64_t>(wanted, size - offset);
    const std::span<std::uint8_t> bytes = out.first(available);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(available),
              out.begin() + static_cast<std::ptrdiff_t>(wanted), 0xFF);
    if (m_fromResource) {
        const auto payload = m_boundPayload.subspan(static_cast<std::size_t>(offset), available);
        std::copy(payload.begin(), payload.end(), bytes.begin());
        return RKERR_SUCCESS;
    }
    const std::uint64_t at = m_fileOffset + offset;
    if (m_file.memory) {
        const auto held = m_file.memory->Bytes();
        if (at + available > held.size()) {
            return RKERR_FW_FILE_READ;
        }
        const auto from = held.subspan(static_cast<std::size_t>(at), available);
        std::copy(from.begin(), from.end(), bytes.begin());
        return RKERR_SUCCESS;
    }
    std::FILE* copy = m_file.file.get();
    if (copy == nullptr ||
        (at != m_readAt && std::fseek(copy, static_cast<long>(at), SEEK_SET) != 0) ||
        std::fread(bytes.data(), 1, available, copy) != available) {
        m_readAt = kReadAtUnknown;
        return RKERR_FW_FILE_READ;
    }
    m_readAt = at + available;
    return RKERR_SUCCESS;
}

RkResult CRkFwComponent::ReadChecked(std::uint64_t offset, std::uint32_t length,
                                     CRkByteArray& destination) const {
    const RkResult rc = ReadPadded(offset, length, destination);
    const std::uint64_t size = GetSize();
    if (rc != RKERR_SUCCESS || m_fromResource) {
        m_passOn = false;  // (a bound image cannot change)
        return rc;
    }
    if (offset >= size) {
        return rc;  // padding: no payload
    }
    if (offset == 0) {
        m_pass = rk::CRkFingerprint();
        m_passAt = 0;
        m_passOn = true;
    }
    // A read out of sequence still succeeds with its data, but the pass is dropped and no
    // comparison follows until a read at offset 0 starts another.
    if (!m_passOn || offset != m_passAt) {
        m_passOn = false;
        return RKERR_SUCCESS;
    }
    // The same clipping as in ReadPadded(), so that the 0xFF padding stays out of the fingerprint,
    // which the load took over payload bytes only.
    const std::size_t wanted = std::min<std::size_t>(length, destination.GetCount());
    const std::size_t available = std::min<std::uint64_t>(wanted, size - offset);
    m_pass.Add(destination.Bytes().first(available));
    m_passAt += available;
    // The verdict comes with the last read only: 1000 bytes read 400 at a time are added at 0, 400
    // and 800, and the third call compares. The caller has received the earlier chunks by then.
    if (m_passAt == size) {
        m_passOn = false;
        if (m_pass.Value() != m_fingerprint) {
            return RKERR_FW_FILE_READ;
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkFwComponent::GetData(std::uint64_t offset, std::uint32_t length,
                                 std::span<std::uint8_t> buffer) {
    if (buffer.size() < length) {
        return RKERR_INVALID_REQUEST;
    }
    // Reading through a temporary array leaves the caller's buffer untouched when the read fails
    // partway.
    CRkByteArray temporary(length);
    if (RkResult rc = temporary.GetErrorCode(); rc != RKERR_SUCCESS) {
        return rc;
    }
    if (RkResult rc = ReadPadded(offset, length, temporary); rc != RKERR_SUCCESS) {
        return rc;
    }
    const auto bytes = temporary.Bytes();
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return RKERR_SUCCESS;
}

RkResult CRkFwComponent::GetProductVersion(CRkVersionInfo* destination) const {
    *destination = m_productVersion;
    return RKERR_SUCCESS;
}

RkResult CRkFwComponent::GetComponentVersion(CRkVersionInfo* destination) const {
    *destination = m_componentVersion;
    return RKERR_SUCCESS;
}
