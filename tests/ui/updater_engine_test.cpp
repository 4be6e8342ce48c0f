// The dialog's engine port over the real engine: the parts it adds of its own.
#include <gtest/gtest.h>

#include "platform/sim/sim_host.h"
#include "tests/support/host_doubles.h"
#include "ui/presenter/updater_engine.h"

namespace {

// A volume root with a few files; deletions are recorded and may be refused.
class CRkFilesHost : public CRkForwardingHost {
public:
    explicit CRkFilesHost(rk::IRkHost& inner) : CRkForwardingHost(inner) {}
    std::vector<rk::RkFileEntry> root;
    rk::RkSysError deleteError = 0;
    std::vector<std::string> deleted;

    rk::RkSysError ListFiles(char /*letter*/, std::string_view /*folder*/,
                             std::vector<rk::RkFileEntry>& entries) override {
        entries = root;
        return 0;
    }
    rk::RkSysError DeleteFile(char letter, std::string_view path) override {
        deleted.push_back(std::string(1, letter) + ":" + std::string(path));
        return deleteError;
    }
};

struct Port {
    rk::CRkSimHost sim;
    CRkFilesHost host{sim};
    CRkConfigInfo config;
    CRkUpdater updater{&config, &host};
    CRkUpdaterEngine port{updater, config, host};
};

TEST(UpdaterEngine, DeletesTheRootFileWhateverItsLetterCase) {
    struct Case {
        std::vector<rk::RkFileEntry> root;
        rk::RkSysError deleteError;
        bool existed;
        std::vector<std::string> deleted;
        rk::RkSysError result;
    };
    const Case cases[] = {
        {{{"Settings.Dat", false, 10}}, 0, true, {"E:Settings.Dat"}, 0},
        {{{"SETTINGS.DAT", false, 10}},
         rk::kSysErrAccess,
         true,
         {"E:SETTINGS.DAT"},
         rk::kSysErrAccess},
        {{{"SETTINGS.DAT", true, 0}, {"MUSIC", true, 0}}, 0, false, {}, 0},
        {{}, 0, false, {}, 0},
    };
    for (const Case& c : cases) {
        Port p;
        p.host.root = c.root;
        p.host.deleteError = c.deleteError;
        bool existed = !c.existed;
        EXPECT_EQ(p.port.DeleteRootFile('E', "SETTINGS.DAT", &existed), c.result);
        EXPECT_EQ(existed, c.existed);
        EXPECT_EQ(p.host.deleted, c.deleted);
    }
}

TEST(UpdaterEngine, RecordsTheDialogsFailureInTheEnginesRecord) {
    Port p;
    p.port.RecordError(RKERR_DELETE_SETTINGS, rk::kSysErrAccess);
    const CRkError& record = p.updater.GetErrorRecord();
    EXPECT_EQ(record.GetCode(), RKERR_DELETE_SETTINGS);
    EXPECT_EQ(record.GetSysCode(), rk::kSysErrAccess);
    EXPECT_EQ(record.GetSourceName(), "CRkUpdaterDlg");
}

TEST(UpdaterEngine, WithoutAPlayerTheImagesCannotBeCheckedAndTheAllocationIsDue) {
    Port p;
    EXPECT_EQ(p.port.CheckFirmwareComponents(), RKERR_DEVICE_NOT_INITIALIZED);
    bool needed = false;
    EXPECT_EQ(p.port.QueryReallocationNeeded(&needed), RKERR_SUCCESS);
    EXPECT_TRUE(needed);
}

}  // namespace
