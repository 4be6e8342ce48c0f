// What a change of the state file means for the player in this process (see sim_state_watch.h).
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_state_watch.h"
#include "sim/sim_types.h"

namespace rk {

namespace {

// A player's state file holds its settings, drives and faults: far below this.
constexpr std::uintmax_t kMaxStateBytes = 16U << 20;

}  // namespace

std::optional<bool> RkSavedCableIn(const std::string& dir) {
    const std::filesystem::path path = std::filesystem::path(dir) / "state.json";
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxStateBytes) {
        return std::nullopt;
    }
    std::ifstream in(path);
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
        return std::nullopt;
    }
    // A reset under way when the file was written counts as plugged in: the player comes back.
    if (const auto pending = state.find("pendingForm");
        pending != state.end() && pending->is_string()) {
        return true;
    }
    const auto form = state.find("form");
    if (form == state.end() || !form->is_string()) {
        return std::nullopt;
    }
    const auto parsed = rksim::FormFromName(form->get<std::string>());
    if (!parsed) {
        return std::nullopt;
    }
    return *parsed != rksim::Form::kUnplugged;
}

void CRkSimStateWatch::Check() {
    const std::lock_guard lock(m_mutex);
    const std::optional<bool> saved = RkSavedCableIn(m_dir);
    // This process writes the file too, after each change of its player: only a change of what
    // the file says, which this process did not make, moves the cable.
    if (!saved || saved == m_lastSaved) {
        return;
    }
    m_lastSaved = saved;
    const std::shared_ptr<rksim::Player> player = m_host.PlayerAt(m_port);
    if (!player) {
        return;
    }
    const bool cableIn =
        player->GetForm() != rksim::Form::kUnplugged || player->NextEventMs().has_value();
    if (*saved == cableIn) {
        return;
    }
    if (*saved) {
        m_host.Replug(m_port);
    } else {
        m_host.Unplug(m_port);
    }
}

}  // namespace rk
