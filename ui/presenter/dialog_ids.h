// The main dialog's control ids (the same in all three layouts) and the string ids of the texts
// the dialog's logic shows. Views address their controls by these ids.
#pragma once

struct RkDlgCtl {
    static constexpr int kClose = 1;
    static constexpr int kUpgradeCaption = 1001;  // label of the upgrade version
    static constexpr int kOptionsGroup = 1007;
    static constexpr int kFormat = 1008;  // check box "Format Data Area" (not minimal)
    static constexpr int kCurrentCaption = 1010;
    static constexpr int kActivityBar = 1011;
    static constexpr int kStart = 1012;
    static constexpr int kStatus = 1013;
    static constexpr int kTaskBar = 1014;         // not minimal
    static constexpr int kCurrentVersion = 1015;  // read-only value
    static constexpr int kUpgradeVersion = 1016;  // read-only value
    static constexpr int kShowDetails = 1017;     // not minimal
    static constexpr int kVersionGroup = 1018;
    static constexpr int kWarning = 1057;          // "do not disconnect", blinks during a run
    static constexpr int kLanguage = 1060;         // drop-down list (advanced)
    static constexpr int kLanguageLabel = 1061;    // advanced
    static constexpr int kFullErase = 1062;        // check box "Full Media Erase" (advanced)
    static constexpr int kModeValue = 1066;        // device mode text (advanced)
    static constexpr int kFileSystemLabel = 1071;  // advanced
    static constexpr int kFileSystem = 1072;       // drop-down list (advanced)
    static constexpr int kModeCaption = 1083;      // advanced
    static constexpr int kDownloadDetails = 1102;  // hidden in the advanced layout; does nothing
    static constexpr int kProtocolCaption = 1164;  // advanced
    static constexpr int kProtocolValue = 1165;    // advanced
    // The line under the task bar (not minimal): the bytes and time left of a transfer, or
    // what a wait waits for; empty otherwise.
    static constexpr int kProgressDetail = 2001;
};

// String-table ids of the dialog's own texts.
struct RkDlgText {
    static constexpr int kFileSystemLabel = 1149;
    static constexpr int kOptionsGroup = 1153;
    static constexpr int kLanguageLabel = 1154;
    static constexpr int kFileSystemDefault = 1156;
    static constexpr int kCurrentCaption = 3141;
    static constexpr int kUpgradeCaption = 3142;
    static constexpr int kShowDetails = 3143;
    static constexpr int kFormat = 3145;
    static constexpr int kStart = 3146;
    static constexpr int kClose = 3147;
    static constexpr int kVersionGroup = 3154;
    static constexpr int kAskEraseNeedsFormat = 3161;  // Yes/No
    static constexpr int kAskFormatChecked = 3162;     // Yes/No, standard layout
    static constexpr int kDownloadStarted = 3207;      // log only
    static constexpr int kAskForcedFormat = 3631;      // Yes/No at Start
    static constexpr int kDatabaseNotice = 3636;       // information after some runs
    static constexpr int kWarning = 3637;
    static constexpr int kAskCorruptStore = 3640;  // Yes/No
    static constexpr int kAskDataLoss = 3701;      // Yes/No: the data area's files would be lost
    static constexpr int kKeepNotice = 3704;       // before Start: the erase keeps the files
};
