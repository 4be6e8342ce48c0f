#include "ui/console/session_input.h"

#include <cctype>

namespace rk::console {

RkInputCommand RkParseInputCommand(const RkInputLine& line) {
    if (line.overlong) {
        return RkInputCommand::kUnknown;
    }
    std::string word;
    for (const char c : line.text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        } else if (!word.empty()) {
            word.push_back(' ');
        }
    }
    while (!word.empty() && word.back() == ' ') {
        word.pop_back();
    }
    if (word.empty() || word == "start") {
        return RkInputCommand::kStart;
    }
    if (word == "d") {
        return RkInputCommand::kDetails;
    }
    if (word == "q" || word == "quit") {
        return RkInputCommand::kClose;
    }
    return RkInputCommand::kUnknown;
}

void CRkSessionInput::TakeLines() {
    RkInputLine line;
    while (!m_running && !m_closed && m_lines.TryTake(line)) {
        switch (RkParseInputCommand(line)) {
            case RkInputCommand::kStart:
                if (m_actions.startEnabled()) {
                    Run(m_actions.start);
                } else {
                    m_terminal.Ignored(line.text);
                }
                break;
            case RkInputCommand::kDetails:
                m_actions.details();
                break;
            case RkInputCommand::kClose:
                m_closed = true;
                m_actions.close();
                break;
            case RkInputCommand::kUnknown:
                m_terminal.Ignored(line.text);
                break;
        }
    }
    if (!m_running && !m_closed && m_lines.AtEnd()) {
        m_closed = true;
        m_actions.close();
    }
}

void CRkSessionInput::Run(const std::function<void()>& run) {
    m_running = true;
    run();
    m_running = false;
    TakeLines();
}

}  // namespace rk::console
