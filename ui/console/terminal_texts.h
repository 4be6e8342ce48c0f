// The terminal's own words: what the window says with its controls and buttons, the terminal
// says in lines and a prompt. English until the user's catalogue is known; then its language.
#pragma once

#include <string>
#include <string_view>

class CRkResource;

namespace rk::console {

// String ids of the terminal's texts.
struct RkTerminalTextId {
    static constexpr int kStartHint = 3654;
    static constexpr int kAnotherCopy = 3655;
    static constexpr int kCurrentVersion = 3656;  // "Current version: %s"
    static constexpr int kUpgradeVersion = 3657;  // "Upgrade version: %s"
    static constexpr int kVersionRow = 3658;      // component, current, upgrade, file
    static constexpr int kAnswerPrompt = 3659;
    static constexpr int kYesWords = 3660;
    static constexpr int kYes = 3661;
    static constexpr int kNo = 3662;
    static constexpr int kTimeLeft = 3663;     // "%s left"
    static constexpr int kRestartWait = 3690;  // waited, designed
    static constexpr int kDeviceWait = 3691;   // waited, designed
};

struct RkTerminalTexts {
    std::string startHint =
        "Press Enter to start the update; d and Enter for the firmware versions; q and Enter to "
        "close.";
    std::string anotherCopy = "Another copy of the program was started; this one goes on.";
    std::string currentVersion = "Current version: %s";
    std::string upgradeVersion = "Upgrade version: %s";
    std::string versionRow = "%s: current %s, upgrade %s (%s)";
    std::string answerPrompt = "[y/N] ";
    // The words that answer Yes, blank-separated, lower case.
    std::string yesWords = "y yes";
    // The answer as echoed where the input is not seen (a file or a pipe).
    std::string yes = "yes";
    std::string no = "no";
    std::string timeLeft = "%s left";
    std::string restartWait = "Waiting for the player to restart: %s of %s";
    std::string deviceWait = "Waiting for the player to finish: %s of about %s";

    bool operator==(const RkTerminalTexts&) const = default;
};

// The texts in the catalogue's language; an entry the catalogue cannot give keeps its English.
RkTerminalTexts RkLoadTerminalTexts(CRkResource& resource);

// True when `answer` (lower case, without surrounding blanks) is one of the blank-separated
// `words`; "y" and "yes" always are.
bool RkIsYesAnswer(std::string_view answer, std::string_view words);

}  // namespace rk::console
