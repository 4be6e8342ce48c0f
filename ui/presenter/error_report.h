// The error report's texts and decisions: a result code becomes a message and a details text,
// shown in a box unless the run is silent and written to the log as one entry. The application
// owns the report and wires it to its box and its log; this part decides what they get.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/error.h"
#include "framework/resource.h"
#include "framework/result.h"
#include "ui/presenter/message_box.h"

struct RkErrorText {
    std::string text;
    std::string details;
};

// The firmware file name of a drive-table entry (the configuration's GetDriveFileName):
// RKERR_INVALID_DRIVE_INFO for a bad index, RKERR_INVALID_DRIVE_TYPE for an entry without a file.
using RkDriveFileLookup = std::function<RkResult(std::uint8_t index, std::string* out)>;

// The message and details of `code` in the given flavour (kTextDisplay or kTextLog), from the
// catalogue and the engine's record of the failure (its extra text and drive index; the
// catalogue reads its system code). Never fails: a code without a message gets the internal
// error text.
RkErrorText RkBuildErrorText(RkResult code, int flavour, CRkResource& resource,
                             const CRkError& record, const RkDriveFileLookup& driveFile);

// The codes the report shows no box for (success, and the "not ready yet" states): 0, -26, -43
// and -54.
bool RkErrorShowsBox(RkResult code);
// Warning for -53 (the user has something to do), Error for every other code.
RkMessageKind RkErrorBoxKind(RkResult code);
// One log entry: the text, and the details on a line of their own when there are any.
std::string RkErrorLogEntry(const RkErrorText& text);

// What one report does.
struct RkErrorReport {
    bool showBox = false;
    RkMessageKind kind = kMsgError;
    RkErrorText shown;  // display flavour; filled only when showBox
    bool writeLog = false;
    std::string logEntry;  // log flavour; filled only when writeLog
};

struct RkErrorReportContext {
    bool logOnly = false;    // the caller asks for the log alone
    bool silent = false;     // the "silent" option (false while the command line is unread)
    bool logExists = false;  // nothing is logged before the log is opened
};

RkErrorReport RkPlanErrorReport(RkResult code, const RkErrorReportContext& context,
                                CRkResource& resource, const CRkError& record,
                                const RkDriveFileLookup& driveFile);
