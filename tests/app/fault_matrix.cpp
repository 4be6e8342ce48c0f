// The fault matrix: whole updates of virtual players in two processes, as a tester runs them
// from outside. For every starting form, every fault kind of the virtual player and a spread of
// positions (nth matching exchange, bytes before an unplug), a case
//   1. makes a factory-fresh player (`rksim create`) and arms the fault (`rksim fault`);
//   2. runs `rkupdater --sim P /autoall /log L1 [/format]`;
//   3. clears the fault, unplugs and plugs the player in again;
//   4. runs a second `rkupdater` process with the same data folder (HOME, XDG_DATA_HOME, TMPDIR
//      and the working directory are the case's own, and both runs share them);
// and judges the player after each run. A run that says "Complete" or exits 0 must leave
// nothing lost: the application drives hold the bound image, the settings drive is the one the
// player had, the volume holds the files a fault-free run of the same player leaves (licence
// files compared byte for byte; with /format that also means the format was done). The second
// run must end with a good player: exit 0, the normal form, nothing lost.
//
// Each case ends as survived, lost (a success over a loss) or run2-bad. The positions come from a
// fault-free reference run of each starting player, which counts every kind of exchange with
// faults that never fire.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "firmware/product_records.h"
#include "firmware/resource_store.h"
#include "platform/sim/sim_host.h"
#include "sim/fat_volume.h"
#include "sim/player.h"
#include "sim/sim_types.h"

// Drives two outside programs, the updater and the simulator tool, through many damaged updates
// and judges what each leaves on a virtual player. The main function chooses the starting players,
// makes a reference for each, derives the fault positions from its counts, runs the cases on
// several threads and groups the failures by what was lost. References must come first, since both
// the positions and the expected content are taken from them. What one step hands to the next lies
// in files in the case's own folder, and results go to slots that no other thread writes.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each of these drives must begin with the bound application image, and a run that claims success
// is judged on all three.
constexpr std::uint8_t kAppTags[] = {0x50, 0x60, 0x70};
constexpr std::uint8_t kSettingsTag = 0x0C;
constexpr std::uint32_t kNever = 0xFFFFFFFFu;  // a probe's nth: counts, never fires
// The factory image size that fits the bound image without a reallocation (its drive is 15 %
// larger), so the licence files are kept across a format.
constexpr const char* kFitImageBytes = "1250096";
// A run in virtual time takes well under a second; this bounds a hung process in real time.
constexpr const char* kRunLimitSeconds = "300";

// ---- the matrix ------------------------------------------------------------------------------

struct Form {
    const char* name;
    std::vector<std::string> create;  // rksim create options
};

// The names serve as the first word of a case id and as the key for finding the options again, so
// renaming one makes older ids invalid. Where no normalForm is set, the player keeps the
// simulator's own, and that is the form an update must bring it back to.
const std::vector<Form>& Forms() {
    static const std::vector<Form> forms = {
        {"hostlink", {}},
        {"limited", {"--form", "limited", "--set", "normalForm=limited"}},
        {"updater", {"--form", "updater"}},
        {"mtp", {"--form", "mtp", "--set", "normalForm=mtp"}},
        {"recovery", {"--form", "recovery"}},
        {"hid", {"--form", "hid", "--recovery", "hid"}},
    };
    return forms;
}

// A starting player: its form, whether its drives already fit the new image, whether the run
// asks for a format.
struct Base {
    std::string form;
    bool fit = false;
    bool format = false;

    // Gives for example mtp+fit+format. ParseCase reads this text back and main matches cases to
    // references by it, so a new property must appear here and there, or two different bases would
    // look the same.
    std::string Name() const { return form + (fit ? "+fit" : "") + (format ? "+format" : ""); }
    std::vector<std::string> CreateArgs() const {
        std::vector<std::string> args;
        for (const Form& f : Forms()) {
            if (f.name == form) {
                args = f.create;
            }
        }
        // The format choice is left out, because it is an option of the updater and not a trait of
        // the player; RunUpdater adds it.
        if (fit) {
            args.insert(args.end(), {"--image-bytes", kFitImageBytes});
        }
        return args;
    }
};

// One fault as the simulator takes it: which exchanges it looks at, which of those it hits first,
// and how often. An absent opcode or sub leaves that part of the filter out, and times 0 means
// that the fault stays for good.
struct FaultSpec {
    std::string kind;  // empty: no fault
    std::string target = "scsi";
    std::optional<unsigned> opcode;
    std::optional<unsigned> sub;
    std::uint32_t nth = 1;
    std::uint32_t times = 1;
    std::optional<std::uint64_t> bytes;

    std::vector<std::string> Args() const {
        std::vector<std::string> a = {"--kind",   kind,
                                      "--target", target,
                                      "--nth",    std::to_string(nth),
                                      "--times",  std::to_string(times)};
        // Wide enough for 0x, the eight digits of a 32-bit value and the end mark. The prefix has
        // to stay, so that the number is read back as hexadecimal.
        char hex[16];
        if (opcode) {
            std::snprintf(hex, sizeof hex, "0x%X", *opcode);
            a.insert(a.end(), {"--opcode", hex});
        }
        if (sub) {
            std::snprintf(hex, sizeof hex, "0x%X", *sub);
            a.insert(a.end(), {"--sub", hex});
        }
        if (bytes) {
            a.insert(a.end(), {"--bytes", std::to_string(*bytes)});
        }
        return a;
    }
};

struct Case {
    Base base;
    FaultSpec fault;

    // base/kind@target[/op=..][/sub=..]/nth=N|bytes=N/times=N; "base/none" without a fault.
    std::string Id() const {
        // A read fault gives hostlink+fit/corrupt-read@scsi/op=0x28/nth=3/times=1, and a cable
        // fault gives hostlink/unplug-after-bytes@scsi/bytes=512/times=1. The target shows in the
        // second one too, since the field has scsi as its default.
        std::string id = base.Name() + "/";
        if (fault.kind.empty()) {
            return id + "none";
        }
        id += fault.kind + "@" + fault.target;
        char hex[32];
        if (fault.opcode) {
            std::snprintf(hex, sizeof hex, "/op=0x%X", *fault.opcode);
            id += hex;
        }
        if (fault.sub) {
            std::snprintf(hex, sizeof hex, "/sub=0x%X", *fault.sub);
            id += hex;
        }
        // A fault with a byte position is told apart by that number, and its nth stays at the
        // default of 1, so the id names just one of the two.
        if (fault.bytes) {
            id += "/bytes=" + std::to_string(*fault.bytes);
        } else {
            id += "/nth=" + std::to_string(fault.nth);
        }
        return id + "/times=" + std::to_string(fault.times);
    }
};

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) {
        parts.push_back(part);
    }
    return parts;
}

std::optional<Case> ParseCase(const std::string& id) {
    // Takes apart what Id builds, so that a line of the listing or a repro line can be run again.
    // The parts after the fault may come in any order, and those left out keep the defaults of
    // FaultSpec. An unknown form, word or key gives no case, so a mistyped id stops the program
    // instead of running something else.
    const std::vector<std::string> parts = Split(id, '/');
    if (parts.size() < 2) {
        return std::nullopt;
    }
    Case c;
    const std::vector<std::string> base = Split(parts[0], '+');
    c.base.form = base[0];
    if (std::none_of(Forms().begin(), Forms().end(),
                     [&](const Form& f) { return c.base.form == f.name; })) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < base.size(); ++i) {
        if (base[i] == "fit") {
            c.base.fit = true;
        } else if (base[i] == "format") {
            c.base.format = true;
        } else {
            return std::nullopt;
        }
    }
    if (parts[1] == "none") {
        // The fault-free case has exactly two parts; positions after the word none would have
        // nothing to apply to.
        return parts.size() == 2 ? std::optional<Case>(c) : std::nullopt;
    }
    const auto at = parts[1].find('@');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    c.fault.kind = parts[1].substr(0, at);
    c.fault.target = parts[1].substr(at + 1);
    for (std::size_t i = 2; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string::npos) {
            return std::nullopt;
        }
        const std::string key = parts[i].substr(0, eq);
        char* end = nullptr;
        // Base 0 lets the prefix decide, so op=0x28 and nth=3 both read as written by Id.
        // Characters left over behind the number make the id invalid.
        const unsigned long long value = std::strtoull(parts[i].c_str() + eq + 1, &end, 0);
        if (end == nullptr || *end != '\0') {
            return std::nullopt;
        }
        if (key == "op") {
            c.fault.opcode = static_cast<unsigned>(value);
        } else if (key == "sub") {
            c.fault.sub = static_cast<unsigned>(value);
        } else if (key == "nth") {
            c.fault.nth = static_cast<std::uint32_t>(value);
        } else if (key == "times") {
            c.fault.times = static_cast<std::uint32_t>(value);
        } else if (key == "bytes") {
            c.fault.bytes = value;
        } else {
            return std::nullopt;
        }
    }
    return c;
}

// What a fault-free run of a base showed: how many exchanges of each kind it made.
struct Probe {
    const char* name;
    const char* target;
    std::optional<unsigned> opcode;
    std::optional<unsigned> sub;
};

const std::vector<Probe>& Probes() {
    // The order is a contract with MakeReference, which arms one counting fault for each entry and
    // later reads the counts back by index. The filters overlap on purpose: a SCSI exchange with
    // opcode 0x28 matches both scsi and read10, so faults can be placed in either count.
    static const std::vector<Probe> probes = {
        {"scsi", "scsi", {}, {}},
        {"read10", "scsi", 0x28, {}},
        {"write10", "scsi", 0x2A, {}},
        {"sectorRead", "scsi", 0xC0, 0x13},
        {"chipReset", "scsi", 0xC1, 0x31},
        {"resetA", "scsi", 0xC1, 0x42},
        {"resetB", "scsi", 0xC1, 0x44},
        {"bulk", "bulk", {}, {}},
        {"hid", "hid", {}, {}},
        {"mtp", "mtp", {}, {}},
        {"mtpReset1", "mtp", 0x97F1, {}},
        {"mtpReset3", "mtp", 0x97F3, {}},
        {"mtpReset4", "mtp", 0x97F4, {}},
        {"volume", "volume", {}, {}},
    };
    return probes;
}

// Positions 1..count, all of them up to `most`, else the first and last few and an even spread.
std::vector<std::uint64_t> Spread(std::uint64_t count, std::uint64_t most) {
    // A set, because the ends and the even spread can meet on the same position, and each should
    // give one case. It also returns the positions in rising order.
    std::set<std::uint64_t> at;
    if (count <= most) {
        for (std::uint64_t i = 1; i <= count; ++i) {
            at.insert(i);
        }
    } else {
        // Both ends are covered closely, since the opening and closing exchanges of a run are
        // where the player changes its state.
        for (std::uint64_t i = 1; i <= 4; ++i) {
            at.insert(i);
            at.insert(count + 1 - i);
        }
        // The inner positions divide the whole range evenly. With a count of 100 and most 12, the
        // ends give 1 to 4 and 97 to 100, inner is 4, and 1 + 99 * i / 5 gives 20, 40, 60 and 80:
        // twelve positions in all.
        const std::uint64_t inner = most > 8 ? most - 8 : 1;
        for (std::uint64_t i = 1; i <= inner; ++i) {
            at.insert(1 + (count - 1) * i / (inner + 1));
        }
    }
    return {at.begin(), at.end()};
}

// Every case of one base, from its reference's counts; `density` scales the spreads.
std::vector<Case> CasesOf(const Base& base, const std::map<std::string, std::uint64_t>& seen,
                          std::uint64_t bytes, std::uint64_t density) {
    std::vector<Case> cases;
    // A kind that the reference did not meet counts as 0, which yields no positions. A starting
    // form that does not use the bulk path therefore gets no bulk cases.
    auto count = [&](const char* name) {
        const auto it = seen.find(name);
        return it == seen.end() ? std::uint64_t{0} : it->second;
    };
    auto add = [&](FaultSpec f) { cases.push_back({base, std::move(f)}); };
    // Each base also runs once without a fault, so a failure there points at the plain update and
    // not at the handling of faults.
    cases.push_back({base, {}});
    auto spread = [&](const char* kind, const char* target, const char* probe, std::uint64_t most,
                      std::uint32_t times, std::optional<unsigned> opcode = {},
                      std::optional<unsigned> sub = {}) {
        // The position is counted by the probe and used by the fault, so both must filter alike.
        // For corrupt-read on read10, opcode 0x28 has to be passed here as well, or the nth
        // exchange of the run would be a different one.
        for (const std::uint64_t nth : Spread(count(probe), most)) {
            FaultSpec f;
            f.kind = kind;
            f.target = target;
            f.opcode = opcode;
            f.sub = sub;
            f.nth = static_cast<std::uint32_t>(nth);
            f.times = times;
            add(f);
        }
    };
    // Scales most of the spreads. At the default density of 4, the single device errors get 12 * 4
    // = 48 positions when the run has more SCSI exchanges than that.
    const std::uint64_t d = density;
    // Every SCSI exchange (vendor commands and the volume's raw reads and writes) may fail once
    // or for good, or not answer.
    spread("device-error", "scsi", "scsi", 12 * d, 1);
    spread("transport-error", "scsi", "scsi", 12 * d, 1);
    spread("timeout", "scsi", "scsi", 6 * d, 1);
    // The last argument 0 makes the fault permanent from its position on. Fewer positions are used
    // than for the single faults above.
    spread("device-error", "scsi", "scsi", 4 * d, 0);
    spread("transport-error", "scsi", "scsi", 4 * d, 0);
    // Reads that answer a changed byte: the volume's and the vendor sector reads.
    spread("corrupt-read", "scsi", "read10", 4 * d, 1, 0x28);
    spread("corrupt-read", "scsi", "sectorRead", 6 * d, 1, 0xC0, 0x13);
    // Resets that are refused, once or always.
    for (const auto& [probe, sub] :
         {std::pair{"chipReset", 0x31u}, std::pair{"resetA", 0x42u}, std::pair{"resetB", 0x44u}}) {
        // The limits for resets are not scaled by the density.
        spread("refuse-reset", "scsi", probe, 4, 1, 0xC1, sub);
        spread("refuse-reset", "scsi", probe, 2, 0, 0xC1, sub);
    }
    // Another program holds the volume.
    spread("lock-refused", "volume", "volume", 4 * d, 1);
    // A volume that stays locked from some point on, as against the single refusal above.
    spread("lock-refused", "volume", "volume", 2, 0);
    // The boot ROM's downloads and the MTP form.
    for (const char* t : {"bulk", "hid"}) {
        spread("transport-error", t, t, 3 * d, 1);
        spread("timeout", t, t, 2 * d, 1);
    }
    spread("device-error", "mtp", "mtp", 3 * d, 1);
    spread("transport-error", "mtp", "mtp", 3 * d, 1);
    spread("timeout", "mtp", "mtp", 2 * d, 1);
    for (const auto& [probe, op] :
         {std::pair{"mtpReset1", 0x97F1u}, std::pair{"mtpReset3", 0x97F3u},
          std::pair{"mtpReset4", 0x97F4u}}) {
        spread("refuse-reset", "mtp", probe, 2, 1, op);
        spread("refuse-reset", "mtp", probe, 1, 0, op);
    }
    // The cable out after so many bytes: the first bytes, then a spread over the whole run.
    std::set<std::uint64_t> at = {0, 1, 512, 4096};
    // The four fixed positions are tried even when the reference counted no bytes; the spread
    // needs a count to divide.
    if (bytes > 0) {
        for (const std::uint64_t i : Spread(bytes, 16 * d)) {
            at.insert(i);
        }
    }
    for (const std::uint64_t b : at) {
        FaultSpec f;
        f.kind = "unplug-after-bytes";
        f.bytes = b;
        add(f);
    }
    return cases;
}

// ---- processes -------------------------------------------------------------------------------

struct Tools {
    // Both paths are made absolute in main, because the child process changes to the case's folder
    // before it starts and a relative path would then point elsewhere.
    std::string rkupdater;
    std::string rksim;
};

// Runs argv in `cwd` with the case's own home and data folders; output to `out`. The exit
// status, or -1 when it could not be started or did not exit.
int Run(const std::vector<std::string>& argv, const fs::path& home, const fs::path& out) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // These are dropped so that the values added below stand once and the tester's own data
        // stays out of reach. The display variables are not replaced. The language ones give way
        // to C.UTF-8, since RunUpdater looks for an English word in the output.
        if (name == "HOME" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" ||
            name == "XDG_RUNTIME_DIR" || name == "TMPDIR" || name == "DISPLAY" ||
            name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "LANGUAGE" ||
            name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG") {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "share").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env.push_back("TMPDIR=" + (home / "tmp").string());
    env.push_back("LANG=C.UTF-8");
    // The pointers lead into the strings of argv and env, so neither list may change before the
    // child is started. Both arrays end with a null pointer, as the spawn call requires.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions are carried out in the order they are added: first the change of folder, then
    // the three standard streams. The folder must exist, or the start fails.
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending matters because several rksim calls of one case share a single file, which is
    // quoted when one of them fails. Standard error is then sent to the same place.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // The error comes back as the return value. The variant that searches PATH is needed since the
    // updater is started through timeout, which is given by its bare name.
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return -1;
    }
    int status = 0;
    // A signal may interrupt the wait without the child having ended, so the wait is taken up
    // again; any other error gives up with -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by a signal has no exit status and also counts as -1, so a crash cannot be
    // taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Rksim(const Tools& tools, const fs::path& home, std::vector<std::string> args) {
    // The caller passes just the subcommand and its options. The output of each call is collected
    // in rksim.txt in the case's folder.
    args.insert(args.begin(), tools.rksim);
    return Run(args, home, home / "rksim.txt");
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunResult {
    int status = -1;
    bool saysComplete = false;
    // Either sign is enough. A run that prints Complete and then exits with an error has still
    // told the user that all is well, so it is held to that.
    bool Success() const { return status == 0 || saysComplete; }
};

RunResult RunUpdater(const Tools& tools, const fs::path& home, const Base& base, const char* log) {
    // The timeout program ends a hung updater after the limit, and kills it 10 seconds later if it
    // is still there. Its own exit status is then not 0, so the case goes on with a failed run and
    // does not block its thread.
    std::vector<std::string> argv = {"timeout",
                                     "-k",
                                     "10",
                                     kRunLimitSeconds,
                                     tools.rkupdater,
                                     "--sim",
                                     (home / "p").string(),
                                     "/autoall",
                                     "/log",
                                     (home / log).string()};
    if (base.format) {
        argv.push_back("/format");
    }
    const fs::path out = home / (std::string(log) + ".out");
    RunResult r;
    r.status = Run(argv, home, out);
    std::istringstream lines(ReadText(out));
    for (std::string line; std::getline(lines, line);) {
        // Just the start of a line counts, so the word inside another message does not turn the
        // run into a success.
        if (line.rfind("Complete", 0) == 0) {
            r.saysComplete = true;
        }
    }
    return r;
}

// ---- the player's state ----------------------------------------------------------------------

struct VolumeFile {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;  // licence files only
};

bool IsLicence(const std::string& path) {
    // The length check keeps a path that is nothing but the extension from counting. Mixed case,
    // such as .Hds, is not recognised.
    return path.size() > 4 && (path.ends_with(".HDS") || path.ends_with(".hds"));
}

struct PlayerState {
    // When this is set the other fields keep their defaults, so the judging functions look at it
    // before anything else.
    std::string error;  // the player could not be read
    std::string form;
    std::string normalForm;
    bool mediaErased = false;
    bool janusCorrupt = false;
    std::map<std::uint8_t, std::vector<std::uint8_t>> drives;  // the tags judged
    // Filled for every drive of the player, while the map above holds just the four judged tags
    // whose content could be read.
    std::map<std::uint8_t, bool> torn;
    bool volume = false;
    std::map<std::string, VolumeFile> files;  // "DRM/LICENSE2.HDS"
    std::vector<rksim::Fault> faults;
};

void ListFiles(const rksim::FatVolume& volume, const std::string& folder, int depth,
               const fs::path& scratch, PlayerState& state) {
    std::vector<rksim::FatEntry> entries;
    // The depth limit ends the walk when a damaged folder tree leads back into itself. A folder
    // that cannot be listed adds nothing, so its files turn up later as missing.
    if (depth > 8 || volume.List(folder, entries) != 0) {
        return;
    }
    for (const rksim::FatEntry& e : entries) {
        // At the root the folder is empty and the name stands alone; below it, DRM and
        // LICENSE2.HDS give DRM/LICENSE2.HDS, the form in which problems are reported.
        const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
        if (e.isDirectory) {
            ListFiles(volume, path, depth + 1, scratch, state);
            continue;
        }
        VolumeFile file;
        file.size = e.size;
        if (IsLicence(path)) {
            const fs::path copy = scratch / "licence.bin";
            std::error_code ec;
            // One scratch name serves every licence file, so the previous copy is removed first.
            // When the copy fails, the bytes stay empty and the file later compares as different
            // from a reference that has content.
            fs::remove(copy, ec);
            if (volume.CopyOut(path, copy.string()) == 0) {
                const std::string text = ReadText(copy);
                file.bytes.assign(text.begin(), text.end());
            }
        }
        state.files[path] = std::move(file);
    }
}

// The volume of the player's first data drive, where its partition table puts it, on the
// drive's bytes as the player serves them.
struct DataVolumeOf {
    DataVolumeOf(rksim::Player& player, std::uint64_t offset)
        : bytes(player, 0), volume(bytes, offset) {}
    // Must stay declared before the volume: members are built in the order of their declaration,
    // and the volume is built on these bytes.
    rksim::LunBytes bytes;
    rksim::FatVolume volume;
};

std::unique_ptr<DataVolumeOf> DataVolume(rksim::Player& player) {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::string file;
    // Without a medium or a sector size there is nothing to read, and the null result is later
    // reported as a missing file system.
    if (!player.LunMedia(0, sectors, sectorSize, file) || sectorSize == 0) {
        return nullptr;
    }
    std::vector<std::uint8_t> mbr(sectorSize);
    // The first sector holds the partition table, from which the start of the volume is worked
    // out. The buffer must already have the size of one sector.
    player.PeekLun(0, 0, mbr);
    return std::make_unique<DataVolumeOf>(player, rk::VolumeOffset(mbr, sectors, sectorSize));
}

// Reads the player kept in `dir` (as `rksim show` does), its copy-outs in `scratch`.
PlayerState ReadPlayer(const fs::path& dir, const fs::path& scratch) {
    PlayerState state;
    // Works on the files that the child processes leave behind, so it is called after they have
    // ended and sees the player as the next process would.
    const auto player = rksim::Player::Load(dir.string(), state.error);
    if (!player) {
        return state;
    }
    state.form = rksim::FormName(player->GetForm());
    state.normalForm = rksim::FormName(player->GetSettings().normalForm);
    state.mediaErased = player->MediaErased();
    state.janusCorrupt = player->JanusCorrupt();
    state.faults = player->Faults();
    for (const rksim::Drive& d : player->Drives()) {
        state.torn[d.tag] = d.torn;
    }
    // A drive that cannot be read is left out of the map, which the judging reports as a missing
    // drive and not as a wrong one.
    for (const std::uint8_t tag : {kAppTags[0], kAppTags[1], kAppTags[2], kSettingsTag}) {
        std::vector<std::uint8_t> bytes;
        if (player->ReadDrive(tag, bytes)) {
            state.drives[tag] = std::move(bytes);
        }
    }
    if (const auto volume = DataVolume(*player)) {
        rksim::FatFigures figures;
        // The flag is set after the file system has answered, so a drive with damaged structures
        // counts as having no volume instead of an empty one.
        if (volume->volume.Query(figures) == 0) {
            state.volume = true;
            ListFiles(volume->volume, "", 0, scratch, state);
        }
    }
    return state;
}

// ---- judging ---------------------------------------------------------------------------------

// What every case of one base is judged against: the player as made, and as a fault-free run
// left it.
struct Reference {
    Base base;
    // Any text here stops the whole program before the first case, because nothing could be judged
    // against an incomplete reference.
    std::string error;
    std::vector<std::uint8_t> settings;       // the settings drive as made
    std::map<std::string, VolumeFile> files;  // the volume after a fault-free run
    std::map<std::string, std::uint64_t> seen;
    std::uint64_t bytes = 0;
};

const std::vector<std::uint8_t>* BoundImage(std::string& error) {
    // Built on the first call and kept for the rest of the program. The language makes this
    // initialisation happen once even with several threads, and the pointer handed out stays
    // valid. The main function calls it before any thread starts, so a missing image is reported a
    // single time.
    static const std::vector<std::uint8_t> image = [] {
        std::vector<rk::RkFirmwareMapEntry> map;
        const rk::CRkResourceStore& store = rk::ProgramResources();
        if (rk::ReadFirmwareMap(store, &map) != RKERR_SUCCESS) {
            return std::vector<std::uint8_t>{};
        }
        for (const rk::RkFirmwareMapEntry& entry : map) {
            const rk::RkBoundItem* item =
                store.Find(rk::kFirmwareResType, entry.resourceId, entry.lang);
            // Both conditions must hold: an entry with the right name but no stored item is passed
            // over, and the search goes on with the next entry.
            if (entry.name == "firmware.sb" && item != nullptr) {
                return std::vector<std::uint8_t>(item->data.begin(), item->data.end());
            }
        }
        return std::vector<std::uint8_t>{};
    }();
    if (image.empty()) {
        error = "no bound application image (firmware.sb) in the firmware map";
        return nullptr;
    }
    return &image;
}

std::string Hex(unsigned value) {
    char text[8];
    // Two upper-case digits, so tag 0x0C prints as 0x0C. The self-check looks for this exact
    // spelling in a problem text.
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The losses: what the player lacks against the reference. Empty: nothing lost.
std::vector<std::string> DataProblems(const PlayerState& s, const Reference& ref) {
    std::vector<std::string> problems;
    // An unreadable player yields one problem and no list of missing parts that would all have the
    // same cause.
    if (!s.error.empty()) {
        return {"player unreadable"};
    }
    std::string error;
    const std::vector<std::uint8_t>* bound = BoundImage(error);
    for (const std::uint8_t tag : kAppTags) {
        const auto it = s.drives.find(tag);
        if (it == s.drives.end()) {
            // A drive may be larger than the image, so just its leading bytes are compared. The
            // size test has to come first, because the comparison would otherwise run past the end
            // of a shorter drive.
            problems.push_back("image " + Hex(tag) + " no drive");
        } else if (bound == nullptr || it->second.size() < bound->size() ||
                   !std::equal(bound->begin(), bound->end(), it->second.begin())) {
            problems.push_back("image " + Hex(tag) + " not the bound image");
        } else if (s.torn.at(tag)) {
            problems.push_back("image " + Hex(tag) + " torn");
        }
    }
    const auto settings = s.drives.find(kSettingsTag);
    if (settings == s.drives.end()) {
        problems.push_back("settings drive missing");
    } else if (settings->second.size() < ref.settings.size() ||
               !std::equal(ref.settings.begin(), ref.settings.end(), settings->second.begin())) {
        problems.push_back("settings drive differs");
    }
    if (!s.volume) {
        problems.push_back("no file system on the data drive");
        // Without a volume each reference file would be listed as missing; one problem says it all
        // and keeps the patterns short.
        return problems;
    }
    // SETTINGS.DAT is the player's hand-over file, which the run may delete.
    for (const auto& [path, file] : ref.files) {
        const auto it = s.files.find(path);
        const char* what = IsLicence(path) ? "licence " : "file ";
        if (path == "SETTINGS.DAT") {
            continue;
        }
        if (it == s.files.end()) {
            problems.push_back(what + path + " missing");
        } else if (it->second.size != file.size || it->second.bytes != file.bytes) {
            problems.push_back(what + path + " differs");
        }
    }
    for (const auto& [path, file] : s.files) {
        // A file the fault-free run did not leave is suspicious either way. With a format asked
        // for, it means that the old volume is still there.
        if (path != "SETTINGS.DAT" && ref.files.count(path) == 0) {
            problems.push_back((ref.base.format ? "format not done: " : "extra file ") + path);
        }
    }
    return problems;
}

// A good player beyond its data: back in its normal form, allocated, the licence store sound.
std::vector<std::string> GoodProblems(const PlayerState& s) {
    std::vector<std::string> problems;
    // An unreadable player is already named by DataProblems, so nothing is added and the cause is
    // not listed twice.
    if (!s.error.empty()) {
        return problems;
    }
    if (s.form != s.normalForm) {
        problems.push_back("form " + s.form + ", not " + s.normalForm);
    }
    if (s.mediaErased) {
        problems.push_back("media erased");
    }
    if (s.janusCorrupt) {
        problems.push_back("licence store corrupt");
    }
    return problems;
}

std::string Join(const std::vector<std::string>& parts, const char* by) {
    std::string text;
    // The separator goes in front of each part once there is text, so an empty list gives an empty
    // string, which the callers use to see that nothing was found.
    for (const auto& p : parts) {
        text += (text.empty() ? "" : by) + p;
    }
    return text;
}

// Makes the base's reference: a fresh player, probes that count every kind of exchange, one
// fault-free run.
Reference MakeReference(const Tools& tools, const fs::path& work, const Base& base) {
    Reference ref;
    ref.base = base;
    // Base names can hold the word format, and the updater looks for its option words inside the
    // paths it is given. The hash turns the name into digits.
    const fs::path home = work / ("ref-" + std::to_string(std::hash<std::string>{}(base.Name())));
    std::error_code ec;
    fs::remove_all(home, ec);
    for (const char* sub : {"share", "config", "run", "tmp"}) {
        fs::create_directories(home / sub, ec);
    }
    std::vector<std::string> create = {"create", (home / "p").string()};
    const auto extra = base.CreateArgs();
    create.insert(create.end(), extra.begin(), extra.end());
    if (Rksim(tools, home, create) != 0) {
        ref.error = "rksim create failed: " + ReadText(home / "rksim.txt");
        return ref;
    }
    // Read before the updater runs, because the settings drive has to be compared with what the
    // player had when it was made.
    const PlayerState made = ReadPlayer(home / "p", home);
    if (!made.error.empty() || made.drives.count(kSettingsTag) == 0) {
        ref.error = "the new player has no settings drive: " + made.error;
        return ref;
    }
    ref.settings = made.drives.at(kSettingsTag);
    for (const Probe& p : Probes()) {
        FaultSpec f;
        // The kind does not matter here, since the fault is placed at a position that is not
        // reached. It is armed for its counter alone.
        f.kind = "device-error";
        f.target = p.target;
        f.opcode = p.opcode;
        f.sub = p.sub;
        f.nth = kNever;
        std::vector<std::string> args = {"fault", (home / "p").string()};
        const auto fa = f.Args();
        args.insert(args.end(), fa.begin(), fa.end());
        if (Rksim(tools, home, args) != 0) {
            ref.error = "rksim fault failed";
            return ref;
        }
    }
    // Armed last, so it stands at the end of the list of faults. Its limit is the largest 64-bit
    // value, which no run reaches, and it therefore just counts the bytes moved.
    if (Rksim(tools, home,
              {"fault", (home / "p").string(), "--kind", "unplug-after-bytes", "--bytes",
               std::to_string(~std::uint64_t{0})}) != 0) {
        ref.error = "rksim fault failed";
        return ref;
    }
    const RunResult run = RunUpdater(tools, home, base, "L1");
    const PlayerState after = ReadPlayer(home / "p", home);
    // Stricter than Success: the reference has to exit with 0. The folder is left in place, since
    // the message points to the log in it.
    if (run.status != 0) {
        ref.error = "the fault-free run exited " + std::to_string(run.status) + " (log " +
                    (home / "L1").string() + ")";
        return ref;
    }
    ref.files = after.files;
    const auto& faults = after.faults;
    // Faults are taken to be listed in the order they were armed. The second bound covers a list
    // that came back shorter, in which case the remaining kinds count as not seen.
    for (std::size_t i = 0; i < Probes().size() && i < faults.size(); ++i) {
        ref.seen[Probes()[i].name] = faults[i].seen;
    }
    // The 14 probes plus the byte counter make 15. With any other number the last entry may not be
    // the byte counter, so the bytes stay at 0 and just the fixed unplug positions are used.
    if (faults.size() == Probes().size() + 1) {
        ref.bytes = faults.back().bytesSeen;
    }
    // A fault-free run must itself lose nothing and leave a good player.
    auto problems = DataProblems(after, ref);
    // The file list of the reference was taken from this same state, so the file comparison cannot
    // fail here. What is tested in earnest are the images, the settings, the volume and the form.
    const auto good = GoodProblems(after);
    problems.insert(problems.end(), good.begin(), good.end());
    if (!problems.empty()) {
        ref.error = "the fault-free run left: " + Join(problems, "; ");
        return ref;
    }
    fs::remove_all(home, ec);
    return ref;
}

// ---- one case --------------------------------------------------------------------------------

enum class Verdict { kSurvived, kLost, kRun2Bad, kHarness };

struct Outcome {
    Verdict verdict = Verdict::kSurvived;
    // Leaves out the position of the fault, so that cases failing in the same way share one text
    // and are counted together in the summary.
    std::string pattern;  // the loss, without the case's position
    std::string detail;
    // A run said Complete (or exited 0) with the player not back in its normal form: reported
    // beside the verdict, which weighs the data.
    std::string notBack;
};

Outcome RunCase(const Tools& tools, const fs::path& home, const Case& c, const Reference& ref) {
    Outcome o;
    std::error_code ec;
    // Starts from an empty folder, so nothing from an earlier run with the same --work folder can
    // reach this one. The four subfolders are those named in the environment of the child.
    fs::remove_all(home, ec);
    for (const char* sub : {"share", "config", "run", "tmp"}) {
        fs::create_directories(home / sub, ec);
    }
    const std::string player = (home / "p").string();
    std::vector<std::string> create = {"create", player};
    const auto extra = c.base.CreateArgs();
    create.insert(create.end(), extra.begin(), extra.end());
    bool ok = Rksim(tools, home, create) == 0;
    // The fault-free case skips this step, as its empty kind is no fault the simulator could arm.
    if (ok && !c.fault.kind.empty()) {
        std::vector<std::string> args = {"fault", player};
        const auto fa = c.fault.Args();
        args.insert(args.end(), fa.begin(), fa.end());
        ok = Rksim(tools, home, args) == 0;
    }
    if (!ok) {
        // A failure of the tool says nothing about the updater. It gets its own verdict, and one
        // such case fails the whole run whatever losses are allowed.
        o.verdict = Verdict::kHarness;
        o.pattern = "harness: rksim failed";
        o.detail = ReadText(home / "rksim.txt");
        return o;
    }
    const RunResult run1 = RunUpdater(tools, home, c.base, "L1");
    std::vector<std::string> lost1;
    // The player is judged after run 1 just when that run claims success. An interrupted run that
    // reports its failure may leave the player in pieces; the second run has to repair it.
    if (run1.Success()) {
        const PlayerState after1 = ReadPlayer(home / "p", home);
        lost1 = DataProblems(after1, ref);
        if (const auto bad = GoodProblems(after1); !bad.empty()) {
            o.notBack = "run 1: " + Join(bad, ", ");
        }
    }
    // The fault cleared, the cable out and in again: the player boots what it holds.
    ok = Rksim(tools, home, {"fault", player, "--clear"}) == 0 &&
         Rksim(tools, home, {"unplug", player}) == 0 && Rksim(tools, home, {"plug", player}) == 0;
    // The three steps above are joined so that the first failure skips the rest. A fault still
    // armed in the second run would make its result meaningless.
    if (!ok) {
        o.verdict = Verdict::kHarness;
        o.pattern = "harness: rksim failed after run 1";
        o.detail = ReadText(home / "rksim.txt");
        return o;
    }
    // Uses the same folder as the first run, so whatever that run noted down for a later recovery
    // is there to be used.
    const RunResult run2 = RunUpdater(tools, home, c.base, "L2");
    const PlayerState end = ReadPlayer(home / "p", home);
    const std::vector<std::string> data2 = DataProblems(end, ref);
    const std::vector<std::string> good2 = GoodProblems(end);
    auto runText = [](const char* name, const RunResult& r) {
        return std::string(name) + " exit " + std::to_string(r.status) +
               (r.saysComplete ? " Complete" : "");
    };
    o.detail = runText("run 1", run1) + ", " + runText("run 2", run2);
    // The first run has priority, as just one such remark is kept for each case. It does not
    // change the verdict.
    if (run2.Success() && !good2.empty() && o.notBack.empty()) {
        o.notBack = "run 2: " + Join(good2, ", ");
    }
    // A loss weighs more than a bad second run. A loss after run 1 stands even when run 2 repairs
    // everything, because the user was told it was complete and would have had no reason to run it
    // again.
    if (!lost1.empty() || (run2.Success() && !data2.empty())) {
        o.verdict = Verdict::kLost;
        std::vector<std::string> parts;
        if (!lost1.empty()) {
            parts.push_back("run 1 " + std::string(run1.status == 0 ? "exit 0" : "Complete") +
                            " over: " + Join(lost1, ", "));
        }
        if (run2.Success() && !data2.empty()) {
            parts.push_back("run 2 " + std::string(run2.status == 0 ? "exit 0" : "Complete") +
                            " over: " + Join(data2, ", "));
        }
        o.pattern = "lost: " + Join(parts, "; ");
    } else if (run2.status != 0 || !data2.empty() || !good2.empty()) {
        // What remains is a second run that claimed nothing false about the data but did not end
        // well. Exit 1 with Complete and an intact player lands here, as does exit 0 with the
        // player in the wrong form.
        o.verdict = Verdict::kRun2Bad;
        std::vector<std::string> all = data2;
        all.insert(all.end(), good2.begin(), good2.end());
        o.pattern = "run2-bad: run 2 exit " + std::to_string(run2.status) +
                    (all.empty() ? "" : ", " + Join(all, ", "));
    }
    return o;
}

// The judgement itself: a player updated without a fault passes, and the same player with a
// licence file deleted, an image torn or left in another form fails with the named loss.
int SelfCheck(const Tools& tools, const fs::path& work) {
    // The fitting drives keep the licence files across the format, so there is a licence to delete
    // below, and the format path is judged as well.
    const Base base{"hostlink", true, true};
    const Reference ref = MakeReference(tools, work, base);
    if (!ref.error.empty()) {
        std::cerr << "self-check: reference: " << ref.error << "\n";
        return 1;
    }
    const Case clean{base, {}};
    const fs::path home = work / "self";
    // The case leaves its folder in place, and the player in it is the sound one that is damaged
    // step by step below.
    if (const Outcome o = RunCase(tools, home, clean, ref); o.verdict != Verdict::kSurvived) {
        std::cerr << "self-check: a fault-free case ended " << o.pattern << "\n";
        return 1;
    }
    int failures = 0;
    auto expect = [&](const char* what, const std::vector<std::string>& problems,
                      const std::string& wanted) {
        // Looks for one exact text among all the problems, since the damage adds up and the later
        // checks also find the earlier loss. Changing the wording of a problem means changing it
        // here too.
        if (std::find(problems.begin(), problems.end(), wanted) == problems.end()) {
            std::cerr << "self-check: " << what << ": wanted '" << wanted << "', got '"
                      << Join(problems, "; ") << "'\n";
            ++failures;
        }
    };
    const fs::path dir = home / "p";
    {
        // The block ends the life of the loaded player and its volume before the folder is read
        // again and before another process changes it.
        std::string error;
        const auto player = rksim::Player::Load(dir.string(), error);
        const auto volume = player ? DataVolume(*player) : nullptr;
        if (!volume || volume->volume.Delete("DRM/LICENSE2.HDS") != 0) {
            std::cerr << "self-check: cannot delete a licence file " << error << "\n";
            return 1;
        }
    }
    expect("deleted licence file", DataProblems(ReadPlayer(dir, home), ref),
           "licence DRM/LICENSE2.HDS missing");
    // Both changes are made before the next reading, which is then judged by two functions: the
    // drives by one and the form by the other.
    if (Rksim(tools, home, {"change", dir.string(), "--corrupt-image", "0x60"}) != 0 ||
        Rksim(tools, home, {"change", dir.string(), "--form", "recovery"}) != 0) {
        std::cerr << "self-check: rksim change failed\n";
        return 1;
    }
    const PlayerState changed = ReadPlayer(dir, home);
    // This text appears just when the bytes of the drive still match the image, so the check
    // covers the torn mark itself and not the comparison of content.
    expect("torn image", DataProblems(changed, ref), "image 0x60 torn");
    expect("other form", GoodProblems(changed), "form recovery, not hostlink");
    std::error_code ec;
    fs::remove_all(work, ec);
    if (failures == 0) {
        std::cout << "self-check: the judgement finds each loss\n";
    }
    return failures == 0 ? 0 : 1;
}

// ---- the whole ---------------------------------------------------------------------------------

std::vector<Base> Bases() {
    // Six forms, each with and without fitting drives and with and without a format, make 24
    // starting players. Their order fixes the order of the cases and with it what a sample picks.
    std::vector<Base> bases;
    for (const Form& f : Forms()) {
        for (const bool fit : {false, true}) {
            for (const bool format : {false, true}) {
                bases.push_back({f.name, fit, format});
            }
        }
    }
    return bases;
}

// Runs `count` jobs on `jobs` threads.
template <typename F>
void Parallel(std::size_t count, unsigned jobs, F&& job) {
    // A shared counter hands out the indexes, so each job runs once and a thread that finishes
    // early takes the next one.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    // A value of 0 would start no thread and leave all results at their defaults, which read as
    // survived, so at least one is started.
    for (unsigned t = 0; t < std::max(1u, jobs); ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                job(i);
            }
        });
    }
    // All jobs are done when this loop ends, so the callers can read the result slots without a
    // lock. A job must not throw, since an exception leaving a thread ends the program.
    for (auto& t : threads) {
        t.join();
    }
}

std::optional<std::uint64_t> EnvNumber(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset. Text that is not a number reads as 0, which leaves the
    // strict mode off.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::strtoull(value, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Whole updates of virtual players in two processes, with every fault kind."};
    Tools tools;
    unsigned jobs = 4;
    std::string workOption;
    std::size_t sample = 0;
    std::uint64_t density = 4;
    std::vector<std::string> only;
    std::vector<std::string> formsWanted;
    bool list = false, keep = false, selfCheck = false;
    std::uint64_t allowLost = 0, allowFailed = 0;
    std::string repro = "fault_matrix";
    app.add_option("--rkupdater", tools.rkupdater, "The updater program")->required();
    app.add_option("--rksim", tools.rksim, "The rksim tool")->required();
    // The last value wins, so a script that already passes -j can be called with another one added
    // at the end.
    app.add_option("-j,--jobs", jobs, "Cases run at once")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--work", workOption, "Folder for the cases (default: a new one in $TMPDIR)");
    app.add_option("--sample", sample, "Run about this many cases, every k-th (0 = all)");
    app.add_option("--density", density, "Scales the number of positions per fault kind")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    app.add_option("--case", only, "Run only this case (repeatable); ids as the listing shows");
    app.add_option("--form", formsWanted, "Only bases of this starting form (repeatable)");
    app.add_flag("--list", list, "List the cases and exit");
    app.add_flag("--keep", keep, "Keep the folders of failing cases");
    app.add_flag("--self-check", selfCheck,
                 "Check the judgement: it must pass a sound player and name each loss made");
    app.add_option("--allow-lost", allowLost,
                   "Cases that may end lost before the run fails (known losses); "
                   "RK_FAULT_MATRIX_STRICT=1 makes it 0");
    app.add_option("--allow-failed", allowFailed,
                   "Cases that may end lost or run2-bad, together, before the run fails "
                   "(a fix turns a lost case into a survived or a run2-bad one); "
                   "RK_FAULT_MATRIX_STRICT=1 makes it 0");
    app.add_option("--repro", repro, "The command printed in each repro line");
    CLI11_PARSE(app, argc, argv);
    // Looked at after the command line, so the environment overrides limits that a build script
    // passes as options.
    if (EnvNumber("RK_FAULT_MATRIX_STRICT").value_or(0) != 0) {
        allowLost = 0;
        allowFailed = 0;
    }
    tools.rkupdater = fs::absolute(tools.rkupdater).string();
    tools.rksim = fs::absolute(tools.rksim).string();
    std::string error;
    if (BoundImage(error) == nullptr) {
        std::cerr << "fault_matrix: " << error << "\n";
        return 2;
    }

    // The folder: its paths must hold none of the updater's option words, which its parser finds
    // inside any word of the line.
    fs::path work;
    if (workOption.empty()) {
        // Six characters are replaced in place and then taken over as the folder. The fixed part
        // of the name is kept short and free of option words.
        std::string pattern = (fs::temp_directory_path() / "rkfmXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "fault_matrix: cannot make a folder in " << fs::temp_directory_path()
                      << "\n";
            return 2;
        }
        work = pattern;
    } else {
        work = fs::absolute(workOption);
        fs::create_directories(work);
    }

    if (selfCheck) {
        return SelfCheck(tools, work);
    }

    // The bases the cases need.
    std::vector<Case> wanted;
    std::vector<Base> bases;
    for (const std::string& id : only) {
        const auto c = ParseCase(id);
        // Checked before any process is started, so one bad id costs no reference runs.
        if (!c) {
            std::cerr << "fault_matrix: not a case id: " << id << "\n";
            return 2;
        }
        wanted.push_back(*c);
    }
    for (const Base& b : Bases()) {
        const bool formOk = formsWanted.empty() || std::find(formsWanted.begin(), formsWanted.end(),
                                                             b.form) != formsWanted.end();
        // References are the slow part before the first case, so with --case they are made just
        // for the bases named. Both filters must agree: a case whose base --form leaves out is not
        // run.
        const bool caseOk =
            wanted.empty() || std::any_of(wanted.begin(), wanted.end(),
                                          [&](const Case& c) { return c.base.Name() == b.Name(); });
        if (formOk && caseOk) {
            bases.push_back(b);
        }
    }
    const auto started = std::chrono::steady_clock::now();
    // Sized before the threads start, so that each writes its own element and the vector does not
    // move in memory.
    std::vector<Reference> refs(bases.size());
    Parallel(bases.size(), jobs,
             [&](std::size_t i) { refs[i] = MakeReference(tools, work, bases[i]); });
    // All references are looked at before giving up, so a single run shows each starting player
    // that does not work.
    bool refsOk = true;
    for (const Reference& r : refs) {
        if (!r.error.empty()) {
            std::cerr << "fault_matrix: reference of " << r.base.Name() << ": " << r.error << "\n";
            refsOk = false;
        }
    }
    if (!refsOk) {
        return 2;
    }

    std::vector<Case> cases;
    // Runs in step with the list of cases: entry i is the index of the reference that case i is
    // judged against. Whatever reorders or thins out one list must do the same to the other.
    std::vector<std::size_t> refOf;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const std::vector<Case> of =
            wanted.empty() ? CasesOf(refs[i].base, refs[i].seen, refs[i].bytes, density)
                           : std::vector<Case>{};
        for (const Case& c : wanted.empty() ? of : wanted) {
            // Generated cases all belong to this base and pass. The wanted ones are a single list
            // for every base, so each is taken up just where its own reference stands.
            if (c.base.Name() == refs[i].base.Name()) {
                cases.push_back(c);
                refOf.push_back(i);
            }
        }
    }
    // Kept from before the sampling, so the summary can say how much of the matrix was left out.
    const std::size_t matrixSize = cases.size();
    if (sample > 0 && sample < cases.size()) {
        // Every k-th case, from an offset inside the stride: the same sample on every run of
        // the same code, spread over every base and kind.
        const std::size_t stride = cases.size() / sample;
        std::vector<Case> picked;
        std::vector<std::size_t> pickedRef;
        for (std::size_t i = stride / 2; i < cases.size(); i += stride) {
            picked.push_back(cases[i]);
            pickedRef.push_back(refOf[i]);
        }
        cases = std::move(picked);
        refOf = std::move(pickedRef);
    }
    // A listing has to wait for the references too, as the positions in the ids come from their
    // counts.
    if (list) {
        for (const Case& c : cases) {
            std::cout << c.Id() << "\n";
        }
        std::cout << cases.size() << " cases\n";
        fs::remove_all(work);
        return 0;
    }

    std::vector<Outcome> outcomes(cases.size());
    std::mutex printing;
    std::atomic<std::size_t> done{0};
    Parallel(cases.size(), jobs, [&](std::size_t i) {
        // Named by the index alone, which keeps the path short and free of the words in a case id
        // that the updater could take for options.
        const fs::path home = work / ("c" + std::to_string(i));
        outcomes[i] = RunCase(tools, home, cases[i], refs[refOf[i]]);
        const bool failed = outcomes[i].verdict != Verdict::kSurvived;
        std::error_code ec;
        if (!failed || !keep) {
            fs::remove_all(home, ec);
        }
        // Counted outside the lock, so progress lines can appear slightly out of order. Each
        // number is given out once, so each multiple of 500 is printed once.
        const std::size_t n = ++done;
        // Keeps the lines of different threads from mixing. The case itself runs outside the lock,
        // so printing does not hold up the work.
        const std::lock_guard lock(printing);
        if (failed) {
            std::cout << "FAIL " << cases[i].Id() << ": " << outcomes[i].pattern << " ("
                      << outcomes[i].detail << ")" << (keep ? " in " + home.string() : "") << "\n";
        }
        if (n % 500 == 0) {
            std::cout << "... " << n << " of " << cases.size() << " cases\n";
        }
        std::cout.flush();
    });

    // Indexed by the verdict, so the order of the enum values is the order used in the summary and
    // in the final decision: survived, lost, run2-bad, harness.
    std::size_t counts[4] = {};
    struct Pattern {
        std::size_t count = 0;
        std::string repro;
        std::set<std::string> kinds;
        std::set<std::string> bases;
    };
    std::map<std::string, Pattern> patterns;
    std::map<std::string, Pattern> notBack;
    // Goes through the cases in their listed order and not in the order they finished. The repro
    // line of a pattern is therefore its first case, the same with any number of threads.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        ++counts[static_cast<int>(o.verdict)];
        // Counted before survived cases are skipped, because a case can survive and still have had
        // a first run that said Complete with the player in another form.
        if (!o.notBack.empty()) {
            Pattern& p = notBack[o.notBack];
            if (p.count++ == 0) {
                p.repro = cases[i].Id();
            }
        }
        if (o.verdict == Verdict::kSurvived) {
            continue;
        }
        Pattern& p = patterns[o.pattern];
        if (p.count++ == 0) {
            p.repro = cases[i].Id();
        }
        p.kinds.insert(cases[i].fault.kind.empty()
                           ? "none"
                           : cases[i].fault.kind + "@" + cases[i].fault.target);
        p.bases.insert(cases[i].base.Name());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "\nfault matrix: " << cases.size() << " cases";
    if (cases.size() != matrixSize) {
        std::cout << " (a sample of " << matrixSize << ")";
    }
    std::cout << " in " << static_cast<long>(seconds) << " s with -j" << jobs << ": " << counts[0]
              << " survived, " << counts[1] << " lost, " << counts[2] << " run2-bad, " << counts[3]
              << " harness errors\n";
    if (!patterns.empty()) {
        std::cout << "\n" << patterns.size() << " distinct patterns:\n";
    }
    for (const auto& [text, p] : patterns) {
        std::cout << "\n  " << p.count << " x " << text
                  << "\n    faults: " << Join({p.kinds.begin(), p.kinds.end()}, " ")
                  << "\n    starting players: " << Join({p.bases.begin(), p.bases.end()}, " ")
                  << "\n    repro: " << repro << " --case '" << p.repro << "' --keep\n";
    }
    for (const auto& [text, p] : notBack) {
        std::cout << "\n  " << p.count << " x Complete with the player not back (" << text
                  << ")\n    repro: " << repro << " --case '" << p.repro << "' --keep\n";
    }
    std::error_code ec;
    // The folder stays just when --keep was given and at least one case failed; the folders of
    // survived cases inside it are already gone.
    if (!keep || counts[0] == cases.size()) {
        fs::remove_all(work, ec);
    }
    // Both limits apply, and lost cases count against each of them. With --allow-lost 3 alone, one
    // lost case passes the first test but fails the second, as 1 is more than the default 0. With
    // 5 and 5, three lost and four run2-bad make 7 and fail.
    const bool within =
        counts[1] <= allowLost && counts[1] + counts[2] <= allowFailed && counts[3] == 0;
    if (!within) {
        std::cout << "\nFAILED: more than the " << allowLost << " lost or " << allowFailed
                  << " failed (lost or run2-bad) cases allowed"
                  << (counts[3] > 0 ? ", or harness errors" : "") << "\n";
    } else if (counts[1] + counts[2] > 0) {
        std::cout << "\npassed within the known losses (" << allowLost << " lost, " << allowFailed
                  << " lost or run2-bad allowed); RK_FAULT_MATRIX_STRICT=1 allows none\n";
    }
    // The program returns 1 for a matrix outside its limits and 2 for the setup errors above, so a
    // script can tell a bad update from a run that could not be judged.
    return within ? 0 : 1;
}
