#include "ui/console/terminal_texts.h"

#include <algorithm>
#include <utility>

#include "framework/resource.h"

namespace rk::console {

RkTerminalTexts RkLoadTerminalTexts(CRkResource& resource) {
    RkTerminalTexts texts;
    const std::pair<int, std::string*> entries[] = {
        {RkTerminalTextId::kStartHint, &texts.startHint},
        {RkTerminalTextId::kAnotherCopy, &texts.anotherCopy},
        {RkTerminalTextId::kCurrentVersion, &texts.currentVersion},
        {RkTerminalTextId::kUpgradeVersion, &texts.upgradeVersion},
        {RkTerminalTextId::kVersionRow, &texts.versionRow},
        {RkTerminalTextId::kAnswerPrompt, &texts.answerPrompt},
        {RkTerminalTextId::kYesWords, &texts.yesWords},
        {RkTerminalTextId::kYes, &texts.yes},
        {RkTerminalTextId::kNo, &texts.no},
        {RkTerminalTextId::kTimeLeft, &texts.timeLeft},
        {RkTerminalTextId::kRestartWait, &texts.restartWait},
        {RkTerminalTextId::kDeviceWait, &texts.deviceWait},
    };
    for (const auto& [id, text] : entries) {
        std::string loaded;
        if (resource.LoadText(id, &loaded, kTextDisplay) == RKERR_SUCCESS && !loaded.empty()) {
            *text = std::move(loaded);
        }
    }
    return texts;
}

bool RkIsYesAnswer(std::string_view answer, std::string_view words) {
    if (answer == "y" || answer == "yes") {
        return true;
    }
    while (!words.empty()) {
        const std::size_t start = words.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        words.remove_prefix(start);
        // The last word has no blank after it; find then gives npos, and remove_prefix beyond the
        // size is undefined, so the end is capped. With "j ja" the first pass takes "j", the
        // second "ja".
        const std::size_t end = std::min(words.find(' '), words.size());
        if (!answer.empty() && words.substr(0, end) == answer) {
            return true;
        }
        words.remove_prefix(end);
    }
    return false;
}

}  // namespace rk::console
