// The terminal the console front end writes to: status lines, a progress line that redraws in
// place on a terminal and becomes occasional plain lines in a file or pipe, questions read
// from the input, and, with --json, one JSON object per event instead of text.
//
// Safe to call from several threads at once (the dialog's UI thread, its search worker and
// animation threads): every call takes the terminal's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "ui/console/line_queue.h"
#include "ui/console/progress_line.h"
#include "ui/console/terminal_texts.h"
#include "ui/presenter/progress_model.h"

namespace rk::console {

// kSilent writes nothing at all (the "silent" option) and answers every question No.
enum class RkTerminalMode { kText, kJson, kSilent };

struct RkTerminalSetup {
    std::FILE* out = stdout;
    // Where questions take their answers: the input's one queue (null: every answer is No, as
    // at the end of the input).
    CRkLineQueue* lines = nullptr;
    RkTerminalMode mode = RkTerminalMode::kText;
    bool isTty = false;      // the output is a terminal: the progress line redraws in place
    std::size_t width = 80;  // columns of the progress line
    // Real time in milliseconds (tests give their own).
    std::function<std::uint64_t()> nowMs;
};

// One JSON string literal, quotes included, with control characters escaped.
std::string JsonString(std::string_view text);

class CRkTerminal {
public:
    // Without a terminal the progress is written as a plain line each time it passes another
    // tenth of its range.
    static constexpr unsigned kPlainStepPercent = 10;

    explicit CRkTerminal(RkTerminalSetup setup);

    // A new status text ("Writing: ..."); empty texts are not shown.
    void Status(std::string_view text);
    // The progress of the run as the dialog's model has it: the position, the steps, the
    // transfer under way or the wait. The rate is measured from the moment a transfer's total
    // first appears. Nothing before a run has a plan.
    void Progress(const RkProgressState& state);
    // The same for plain counts: `done` of `total` steps, the transfer under way (`bytesTotal`
    // 0 when none).
    void Progress(std::uint64_t done, std::uint64_t total, std::uint64_t bytesDone,
                  std::uint64_t bytesTotal);
    // A message (kind "error", "warning", "information") with optional details. The text line
    // starts with the kind's label (its own name, capitalised, until one is given).
    void Message(std::string_view kind, std::string_view text, std::string_view details);
    // The label of a message kind in the user's language ("Fehler" for "error"); the JSON
    // events keep the kind itself.
    void SetMessageLabel(std::string_view kind, std::string label);
    // The terminal's own words (English until set); safe to set while other threads write.
    void SetTexts(RkTerminalTexts texts);
    RkTerminalTexts Texts() const;
    // A Yes/No question, answered by the next line of the input: "y"/"yes" or one of the
    // language's words for Yes is Yes, anything else (and the end of the input) No. Returns
    // true for Yes. (Runs with "default" or "silent" never ask.) Other threads may write while
    // it waits for the answer.
    bool Ask(std::string_view text, std::string_view details);
    // A line of input that means nothing at this moment (JSON only: a program learns that its
    // line was not taken).
    void Ignored(std::string_view line);
    // Start became enabled or disabled (JSON only: the language-independent sign that the
    // player is Ready and a start line is taken).
    void StartEnabled(bool enabled);
    // The run's outcome: its result code and the text shown for it.
    void Result(int code, std::string_view text);
    // A plain notice (another copy asked this one to come to the front).
    void Notice(std::string_view text);

private:
    void EndProgressLine();
    void WriteLine(std::string_view line);

    RkTerminalSetup m_setup;
    mutable std::mutex m_mutex;
    RkTerminalTexts m_texts;
    std::map<std::string, std::string, std::less<>> m_labels;
    bool m_progressShown = false;  // a progress line is on the screen without its newline
    unsigned m_lastPlainPercent = 0;
    bool m_plainShown = false;
    std::uint64_t m_transferStartMs = 0;
    std::uint64_t m_transferTotal = 0;
    std::uint64_t m_lastDone = 0;
};

}  // namespace rk::console
