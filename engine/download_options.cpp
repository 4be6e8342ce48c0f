#include "engine/download_options.h"

RkOptionPlan RkComposeDownloadOptions(const RkOptionInputs& in) {
    RkOptionPlan plan;
    const auto ask = [&plan](RkRunQuestion q) { plan.questions[plan.questionCount++] = q; };
    RkUpdateOptions options = UPD_DOWNLOAD;
    // A Yes to the corrupt-store question shows Format Data Area checked from then on.
    bool formatShown = in.formatChosen;

    // Erase: asked for, or forced by a corrupt licence store; else the allocation may be due.
    if (in.eraseChosen) {
        options |= kRkEraseBits;
    } else if (in.storeCorrupt) {
        options |= kRkEraseBits;
        if (!in.formatChosen) {
            ask(RkRunQuestion::kCorruptStore);
            formatShown = true;
        }
    } else if (in.reallocationNeeded) {
        options |= UPD_REALLOCATE;
    }

    // Format: an erased media always gets a new data area; the user confirms it unless the box
    // already says so (a product that forces the erase always asks).
    if ((options & kRkEraseBits) != 0) {
        if ((in.formatBox && !formatShown) || in.forceErase) {
            ask(RkRunQuestion::kEraseNeedsFormat);
        }
        options |= UPD_FORMAT_DATA;
    } else if (in.formatChosen || in.forceFormat) {
        options |= UPD_FORMAT_DATA;
    }
    if ((options & UPD_FORMAT_DATA) != 0 && in.recover2dd) {
        options |= UPD_RECOVER_2ND_DATA;
    }

    // The stores: an older player has them set up anew after an erase or a format; a newer one
    // keeps them, and its licence files are kept when the images may rewrite the store.
    if (in.protocolMajor < kRkFirstStoreProtocol) {
        if ((options & kRkEraseBits) != 0) {
            options |= UPD_INIT_LICENSE_STORE | UPD_PRESERVE_HDS;
        }
        if ((options & UPD_FORMAT_DATA) != 0) {
            options |= UPD_INIT_DATA_STORE | UPD_PRESERVE_HDS;
        }
    } else if ((in.features & kRkFeatureRewriteStore) != 0) {
        options |= UPD_PRESERVE_HDS;
    }
    plan.options = options;
    // Only a format the user (or the product) asked for may take the files with it.
    plan.keepDataArea = (options & UPD_FORMAT_DATA) != 0 && !in.eraseChosen && !in.forceErase &&
                        !in.formatChosen && !in.forceFormat;
    return plan;
}
