#include "ui/presenter/error_report.h"

#include "framework/text_format.h"

namespace {

constexpr int kIdResetFailed = 3630;  // the update went through but the reset did not
constexpr int kIdResourceDll = 4011;  // "Unable to load resource dll: %s"
constexpr int kIdSenseCode = 3208;    // "Scsi sense code: "
constexpr int kIdUndefinedMessage = 3159;
constexpr int kIdImageTooLarge = 3670;    // "The firmware file %s is larger than its drive ..."
constexpr int kIdNotNormalForm = 3688;    // "The player did not restart with its new firmware ..."
constexpr int kIdDataNotRestored = 3705;  // "... kept on this computer in %s ..."
constexpr int kIdDataNotKept = 3700;  // "... its files cannot be kept ..., so nothing was erased"

// The result of LoadText is dropped; the text starts out empty, so a failed load gives whatever
// the catalogue put there.
std::string Load(CRkResource& resource, int id, int flavour) {
    std::string text;
    resource.LoadText(id, &text, flavour);
    return text;
}

// The catalogue's message of a code, or the internal error text when it has none.
std::string Message(CRkResource& resource, RkResult code, int flavour) {
    std::string text;
    if (resource.GetErrorText(code, &text, flavour) == RKERR_UNDEFINED_ERROR) {
        return Load(resource, kIdUndefinedMessage, flavour);
    }
    return text;
}

std::string OsErrorText(CRkResource& resource, int flavour) {
    return Load(resource, CRkResource::kIdOsError, flavour);
}

// Codes whose message goes with the system's own description of what failed.
bool HasOsDetails(RkResult code) {
    // Only the default branch of RkBuildErrorText asks this. Codes with a case of their own there,
    // such as RKERR_RESET_FAILED, pick their details themselves and gain nothing from being listed
    // here.
    switch (code) {
        case RKERR_DELETE_SETTINGS:
        case RKERR_SETUPDI_PROPERTY:
        case RKERR_SETUPDI_CLASS_DEVS:
        case RKERR_CFGMGR_VERSION:
        case RKERR_CFGMGR_LOAD:
        case RKERR_SETUPAPI_VERSION:
        case RKERR_SETUPAPI_LOAD:
        case RKERR_LOAD_ICON:
        case RKERR_WRITE_SECTOR:
        case RKERR_LOAD_TEXT:
            return true;
        default:
            return false;
    }
}

}  // namespace

RkErrorText RkBuildErrorText(RkResult code, int flavour, CRkResource& resource,
                             const CRkError& record, const RkDriveFileLookup& driveFile) {
    RkErrorText out;
    switch (code) {
        case RKERR_RESET_FAILED:
            out.text = Load(resource, kIdResetFailed, flavour);
            out.details = OsErrorText(resource, flavour);
            break;
        case RKERR_RESOURCE_DLL:
            out.text =
                RkFormatText(Load(resource, kIdResourceDll, flavour), {record.GetExtraText()});
            out.details = OsErrorText(resource, flavour);
            break;
        case RKERR_CFGMGR_API:
            out.text = Load(resource, kIdResetFailed, flavour);
            out.details = Message(resource, code, flavour) + record.GetExtraText();
            break;
        case RKERR_DEVICE_IO:
            out.text = OsErrorText(resource, flavour);
            break;
        case RKERR_SCSI_COMMAND:
            out.text = Message(resource, code, flavour);
            out.details = Load(resource, kIdSenseCode, flavour) + record.GetExtraText();
            break;
        case RKERR_NOT_NORMAL_FORM:
            out.text = Load(resource, kIdNotNormalForm, flavour);
            break;
        case RKERR_DATA_NOT_KEPT:
            out.text = Load(resource, kIdDataNotKept, flavour);
            break;
        case RKERR_DATA_NOT_RESTORED:
            out.text =
                RkFormatText(Load(resource, kIdDataNotRestored, flavour), {record.GetExtraText()});
            break;
        case RKERR_FW_FILE_OPEN:
        case RKERR_IMAGE_TOO_LARGE: {
            // Both name the image of the drive-table entry that failed.
            std::string fileName;
            const RkResult found =
                driveFile ? driveFile(record.GetDriveIndex(), &fileName) : RKERR_INVALID_DRIVE_INFO;
            const std::string format = code == RKERR_IMAGE_TOO_LARGE
                                           ? Load(resource, kIdImageTooLarge, flavour)
                                           : Message(resource, code, flavour);
            out.text = found == RKERR_SUCCESS ? RkFormatText(format, {fileName})
                                              : Message(resource, found, flavour);
            break;
        }
        default:
            out.text = Message(resource, code, flavour);
            if (HasOsDetails(code)) {
                out.details = OsErrorText(resource, flavour);
            }
            break;
    }
    return out;
}

bool RkErrorShowsBox(RkResult code) {
    return code != RKERR_SUCCESS && code != RKERR_DEVICE_NOT_INITIALIZED &&
           code != RKERR_MEDIA_NOT_INITIALIZED && code != RKERR_VERSIONS_UNKNOWN;
}

RkMessageKind RkErrorBoxKind(RkResult code) {
    return code == RKERR_RECONNECT_DEVICE ? kMsgWarning : kMsgError;
}

std::string RkErrorLogEntry(const RkErrorText& text) {
    if (text.details.empty()) {
        return text.text;
    }
    return text.text + "\n" + text.details;
}

// Box and log are decided apart from each other: a silent run still logs, and RKERR_SUCCESS shows
// no box yet gets an entry once the log exists.
RkErrorReport RkPlanErrorReport(RkResult code, const RkErrorReportContext& context,
                                CRkResource& resource, const CRkError& record,
                                const RkDriveFileLookup& driveFile) {
    RkErrorReport report;
    if (!context.logOnly && !context.silent && RkErrorShowsBox(code)) {
        report.showBox = true;
        report.kind = RkErrorBoxKind(code);
        report.shown = RkBuildErrorText(code, kTextDisplay, resource, record, driveFile);
    }
    if (context.logExists) {
        report.writeLog = true;
        // Built anew instead of taken from `shown`, which is in the other flavour and is empty
        // when no box is due. The drive lookup can therefore run twice for one report.
        report.logEntry =
            RkErrorLogEntry(RkBuildErrorText(code, kTextLog, resource, record, driveFile));
    }
    return report;
}
