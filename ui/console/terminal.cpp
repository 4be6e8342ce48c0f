#include "ui/console/terminal.h"

#include <algorithm>
#include <cctype>

namespace rk::console {

namespace {

// A steady clock does not follow changes of the system time, so the unsigned subtraction in
// Progress cannot wrap when the wall clock is set back.
std::uint64_t SteadyNowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// Bytes from 0x80 up pass unchanged, so the literal is valid UTF-8 only when the text is.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character in the test below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

CRkTerminal::CRkTerminal(RkTerminalSetup setup) : m_setup(std::move(setup)) {
    // Calling an empty std::function throws, so Progress relies on a clock being set here.
    if (!m_setup.nowMs) {
        m_setup.nowMs = SteadyNowMs;
    }
}

// The caller holds the lock. The test for silent mode here is what mutes Status, Message, Result
// and Notice, which do not test for it themselves. The flush lets a reader at the other end of a
// pipe see each line at once.
void CRkTerminal::WriteLine(std::string_view line) {
    if (m_setup.mode == RkTerminalMode::kSilent) {
        return;
    }
    std::fwrite(line.data(), 1, line.size(), m_setup.out);
    std::fputc('\n', m_setup.out);
    std::fflush(m_setup.out);
}

// Without this the next text would continue on the same row as the bar. The caller holds the lock.
void CRkTerminal::EndProgressLine() {
    if (m_progressShown) {
        std::fputc('\n', m_setup.out);
        m_progressShown = false;
    }
}

void CRkTerminal::Status(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    if (text.empty()) {
        return;
    }
    if (m_setup.mode == RkTerminalMode::kJson) {
        WriteLine("{\"event\":\"status\",\"text\":" + JsonString(text) + "}");
        return;
    }
    EndProgressLine();
    WriteLine(text);
}

void CRkTerminal::Progress(std::uint64_t done, std::uint64_t total, std::uint64_t bytesDone,
                           std::uint64_t bytesTotal) {
    RkProgressState state;
    state.running = total != 0 && done < total;
    state.finished = total != 0 && done >= total;
    state.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    state.done = static_cast<std::uint32_t>(std::min(done, total));
    state.position =
        total == 0
            ? 0
            : static_cast<std::uint32_t>(std::min(done, total) * CRkProgressModel::kScale / total);
    if (bytesTotal != 0) {
        state.phase = RkProgressPhase::kTransfer;
        state.bytesDone = bytesDone;
        state.bytesTotal = bytesTotal;
    }
    Progress(state);
}

void CRkTerminal::Progress(const RkProgressState& state) {
    const std::lock_guard lock(m_mutex);
    if ((state.total == 0 && !state.finished) || m_setup.mode == RkTerminalMode::kSilent) {
        return;
    }
    const std::uint64_t position = state.position;
    if (position < m_lastDone) {
        // The bar started over: a new run.
        m_plainShown = false;
        m_lastPlainPercent = 0;
    }
    m_lastDone = position;
    const std::uint64_t bytesTotal = state.bytesTotal;
    const std::uint64_t bytesDone = state.bytesDone;
    if (bytesTotal != m_transferTotal || bytesDone == 0) {
        m_transferTotal = bytesTotal;
        m_transferStartMs = m_setup.nowMs();
    }
    // The line's bar and percentage go by the position, its figures by the bytes.
    const RkProgressFigures figures{position, CRkProgressModel::kScale, bytesDone, bytesTotal,
                                    m_setup.nowMs() - m_transferStartMs};
    const auto percent = static_cast<unsigned>(position * 100 / CRkProgressModel::kScale);
    if (m_setup.mode == RkTerminalMode::kJson) {
        std::string event = "{\"event\":\"progress\",\"done\":" + std::to_string(state.done) +
                            ",\"total\":" + std::to_string(state.total) +
                            ",\"percent\":" + std::to_string(percent) +
                            ",\"position\":" + std::to_string(position) +
                            ",\"scale\":" + std::to_string(CRkProgressModel::kScale);
        if (bytesTotal != 0) {
            event += ",\"bytes\":" + std::to_string(bytesDone) +
                     ",\"totalBytes\":" + std::to_string(bytesTotal);
        }
        if (state.phase == RkProgressPhase::kDeviceWork ||
            state.phase == RkProgressPhase::kRestart) {
            event += std::string(",\"wait\":\"") +
                     (state.phase == RkProgressPhase::kRestart ? "restart" : "device") +
                     "\",\"waitedMs\":" + std::to_string(state.waitedMs) +
                     ",\"designedMs\":" + std::to_string(state.designedMs);
        }
        WriteLine(event + "}");
        return;
    }
    std::string line = FormatProgressLine(figures, m_setup.width, m_texts.timeLeft);
    if (state.phase == RkProgressPhase::kDeviceWork || state.phase == RkProgressPhase::kRestart) {
        // What the bar waits for, where it fits.
        RkProgressTexts texts;
        texts.timeLeft = m_texts.timeLeft;
        texts.restartWait = m_texts.restartWait;
        texts.deviceWait = m_texts.deviceWait;
        const std::string wait = "  " + RkProgressDetailText(state, 0, texts);
        if (TextColumns(line) + TextColumns(wait) <= m_setup.width) {
            line += wait;
        }
    }
    if (m_setup.isTty) {
        // Back to the start of the line, the new line, and the rest of the old one cleared.
        std::fputs("\r", m_setup.out);
        std::fwrite(line.data(), 1, line.size(), m_setup.out);
        std::fputs("\x1b[K", m_setup.out);
        std::fflush(m_setup.out);
        m_progressShown = true;
        return;
    }
    // A file or a pipe: a line at the start, at each further tenth and at the end.
    const bool due = !m_plainShown || percent >= m_lastPlainPercent + kPlainStepPercent ||
                     (percent == 100 && m_lastPlainPercent != 100);
    if (!due) {
        return;
    }
    m_plainShown = true;
    m_lastPlainPercent = percent == 100 ? 100 : percent - percent % kPlainStepPercent;
    WriteLine(line);
}

void CRkTerminal::Message(std::string_view kind, std::string_view text, std::string_view details) {
    const std::lock_guard lock(m_mutex);
    if (m_setup.mode == RkTerminalMode::kJson) {
        WriteLine("{\"event\":\"message\",\"kind\":" + JsonString(kind) +
                  ",\"text\":" + JsonString(text) + ",\"details\":" + JsonString(details) + "}");
        return;
    }
    EndProgressLine();
    std::string line(kind);
    if (const auto label = m_labels.find(kind); label != m_labels.end()) {
        line = label->second;
    } else if (!line.empty()) {
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    }
    WriteLine(line + ": " + std::string(text));
    if (!details.empty()) {
        WriteLine("  " + std::string(details));
    }
}

void CRkTerminal::SetTexts(RkTerminalTexts texts) {
    const std::lock_guard lock(m_mutex);
    m_texts = std::move(texts);
}

RkTerminalTexts CRkTerminal::Texts() const {
    const std::lock_guard lock(m_mutex);
    return m_texts;
}

void CRkTerminal::SetMessageLabel(std::string_view kind, std::string label) {
    const std::lock_guard lock(m_mutex);
    m_labels[std::string(kind)] = std::move(label);
}

bool CRkTerminal::Ask(std::string_view text, std::string_view details) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_setup.mode == RkTerminalMode::kSilent) {
            return false;
        }
        if (m_setup.mode == RkTerminalMode::kJson) {
            WriteLine("{\"event\":\"question\",\"text\":" + JsonString(text) +
                      ",\"details\":" + JsonString(details) + "}");
        } else {
            EndProgressLine();
            WriteLine(text);
            if (!details.empty()) {
                WriteLine("  " + std::string(details));
            }
            std::fputs(m_texts.answerPrompt.c_str(), m_setup.out);
            std::fflush(m_setup.out);
        }
    }
    // The answer is waited for without the lock: the search worker and the animations may
    // write meanwhile.
    RkInputLine line;
    const bool got = m_setup.lines != nullptr && m_setup.lines->Take(line);
    const std::lock_guard relock(m_mutex);
    std::string answer;
    if (got && !line.overlong) {
        for (const char c : line.text) {
            answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) {
        answer.pop_back();
    }
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.front()))) {
        answer.erase(answer.begin());
    }
    const bool yes = RkIsYesAnswer(answer, m_texts.yesWords);
    if (m_setup.mode == RkTerminalMode::kJson) {
        WriteLine(std::string("{\"event\":\"answer\",\"yes\":") + (yes ? "true" : "false") + "}");
    } else if (!m_setup.isTty) {
        WriteLine(yes ? m_texts.yes : m_texts.no);
    }
    return yes;
}

void CRkTerminal::Ignored(std::string_view line) {
    const std::lock_guard lock(m_mutex);
    if (m_setup.mode == RkTerminalMode::kJson) {
        WriteLine("{\"event\":\"ignored\",\"line\":" + JsonString(line) + "}");
    }
}

void CRkTerminal::StartEnabled(bool enabled) {
    const std::lock_guard lock(m_mutex);
    if (m_setup.mode == RkTerminalMode::kJson) {
        WriteLine(std::string("{\"event\":\"start\",\"enabled\":") + (enabled ? "true" : "false") +
                  "}");
    }
}

void CRkTerminal::Result(int code, std::string_view text) {
    const std::lock_guard lock(m_mutex);
    if (m_setup.mode == RkTerminalMode::kJson) {
        WriteLine("{\"event\":\"result\",\"code\":" + std::to_string(code) +
                  ",\"text\":" + JsonString(text) + "}");
        return;
    }
    EndProgressLine();
    WriteLine(std::string(text) + " (" + std::to_string(code) + ")");
}

void CRkTerminal::Notice(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    if (m_setup.mode == RkTerminalMode::kJson) {
        WriteLine("{\"event\":\"notice\",\"text\":" + JsonString(text) + "}");
        return;
    }
    EndProgressLine();
    WriteLine(text);
}

}  // namespace rk::console
