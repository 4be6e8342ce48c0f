// The text catalogue: messages of result codes, texts of the codes the player reports in its sense
// data, string-table entries in the user's language, progress status texts and the program's
// version text. After construction it changes only its log language, so several threads may read
// it at once (SetLogLanguage and the Set... hooks belong to startup).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/error.h"
#include "framework/product_texts.h"
#include "framework/string_table.h"
#include "framework/system_error_text.h"

// An icon image of the user interface; defined by the user interface.
struct RkIconImage;

class CRkResource : public CRkBaseToResource {
public:
    // String ids with a rule of their own in LoadText.
    static constexpr int kIdOsError = 3209;        // + the system's description of the error
    static constexpr int kIdInitializing1 = 3106;  // + the product title, in the language's order
    static constexpr int kIdInitializing2 = 3107;
    static constexpr int kIdUndefinedSense = 3621;  // text of a device code without its own
    static constexpr int kIdVersion = 3626;         // "Version: "
    static constexpr int kFirstBoxedId = 4000;      // 4000..4020: a missing entry is shown in a box
    static constexpr int kLastBoxedId = 4020;

    // `product` (not owned, may be null: no title, no drive names) and `tables` (the string tables,
    // which must outlive the catalogue) with the user's UI language, which is also the log
    // language until SetLogLanguage.
    CRkResource(IRkProductTexts* product, std::span<const RkStringTable> tables,
                std::uint16_t userLangId);

    // The engine's error record: read for the system code of string 3209 and written when a
    // text cannot be loaded. Not owned; may be null.
    void SetErrorRecord(CRkError* record) { m_pErrorRecord = record; }
    // Where system error descriptions come from; null means the standard library's errno texts.
    void SetSystemErrorTexts(IRkSystemErrorTexts* texts) { m_pSystemTexts = texts; }
    // Shows a notice to the user (a message box once there is a user interface); called with
    // "failed to load string" when one of the ids 4000..4020 is missing.
    void SetNoticeHandler(std::function<void(std::string_view)> handler) {
        m_notice = std::move(handler);
    }
    void SetLogLanguage(std::uint16_t langId) { m_logLangId = langId; }

    std::uint16_t GetUserLangId() const { return m_userLangId; }
    std::uint16_t GetLogLangId() const { return m_logLangId; }

    // Message of a result code; RKERR_UNDEFINED_ERROR and an empty text for a code without one.
    RkResult GetErrorText(RkResult code, std::string* out, int flavour);
    // One string-table entry with the rules of the ids 3209, 3106, 3107 and 4000..4020; a missing
    // entry gives RKERR_LOAD_TEXT.
    RkResult LoadText(int stringId, std::string* out, int flavour);
    // LoadText in the display flavour, in the given UI language instead of the user's.
    RkResult LoadTextInLanguage(int stringId, std::uint16_t langId, std::string* out);
    RkResult GetDeviceErrorText(std::uint16_t deviceCode, std::string* out, int flavour) override;
    RkResult GetText(int stringId, std::string* out) override;
    // Status text of a progress operation code (the status ids of CRkProgress).
    RkResult GetProgressText(int operation, std::string* out, int flavour);
    // Display name of drive-table entry `entry` in the user's language: the translation the
    // product names for it, or else its display name as configured. The product's code when it
    // has none (RKERR_INVALID_DRIVE_INFO without a product).
    RkResult GetDriveName(std::uint8_t entry, std::string* out);
    RkResult GetProductTitle(std::string* out);
    // "Version: " followed by the program version.
    RkResult GetVersionText(std::string* out);
    // The program version with "." between its fields: "1.785.7.009".
    RkResult GetProgramVersion(std::string* out);

    // Icons come with the user interface, which brings their images; until then every request
    // fails as a refused load does (RKERR_LOAD_ICON, recorded). IconSize is the size a request
    // asks for: 32 pixels for the program icon 104, 16 for every other id.
    RkResult LoadIconById(int iconId, const RkIconImage** out);
    static int IconSize(int iconId) { return iconId == 104 ? 32 : 16; }

private:
    RkResult LoadTextImpl(int stringId, std::uint16_t langId, std::string* out, int flavour);
    RkResult Fail(RkResult code, std::uint32_t systemError);
    RkResult NamedDriveText(int stringId, int entry, std::string* out, int flavour);

    std::unordered_map<std::int32_t, std::int32_t> m_errorMap;
    std::unordered_map<std::uint32_t, std::int32_t> m_deviceErrorMap;
    IRkProductTexts* m_pConfigInfo;
    std::span<const RkStringTable> m_tables;
    std::uint16_t m_userLangId;
    std::uint16_t m_logLangId;
    CRkError* m_pErrorRecord = nullptr;
    IRkSystemErrorTexts* m_pSystemTexts = nullptr;
    std::function<void(std::string_view)> m_notice;
};
