/*
 * Answers the calls of a host interface from a recorded trace instead of from real devices, files
 * or volumes. Each facet method builds the operation name and argument fields of its call, has the
 * host find the matching record, and decodes the recorded results into the caller's outputs. The
 * facets and the device objects they open share one host, whose mutex guards the cursor, the
 * played flags, the data cache and the divergence text. Recorded durations are spent on a clock,
 * and device-change events are posted once every exchange before them has been played. The first
 * mismatch or damaged record sets the divergence text, after which matching stops and calls get a
 * fixed failure or an empty answer.
 */
#include "platform/trace/replay_host.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/system/plain_file.h"

namespace rk::trace {

namespace {

// How far ahead of the first exchange not yet played a call may find its own.
constexpr std::size_t kWindow = 16;
// The answer of every call once the run has left the trace.
constexpr RkSysError kReplayFailure = kSysErrIo;

// The letter goes through EscapeValue because SameArgs compares values as plain strings, so the
// asked value has to be in the same escaped form as a recorded one.
std::string Letter(char letter) {
    return EscapeValue(std::string(1, letter));
}

// Keeps the items in the order given. That order matters: SameArgs compares fields by position, so
// each caller has to list its arguments in the order the trace holds them.
RkTraceFields Args(std::initializer_list<std::pair<std::string_view, std::string>> items) {
    RkTraceFields fields;
    for (const auto& [k, v] : items) {
        fields.emplace_back(std::string(k), v);
    }
    return fields;
}

std::string Num(std::uint64_t value) {
    return std::to_string(value);
}

// Compares names and values position by position, so a different count, order or name is a
// mismatch. The bytes of a "data" field are not in the asked fields; callers put an empty
// placeholder there and pass the bytes as `sent`.
bool SameArgs(const RkTraceFields& recorded, const RkTraceFields& asked,
              std::span<const std::uint8_t> sent) {
    if (recorded.size() != asked.size()) {
        return false;
    }
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i].first != asked[i].first) {
            return false;
        }
        // A trace may hold sent data whole or in the shorter form, depending on how it was
        // recorded. Both encodings of the asked bytes are tried, so the replay need not know which
        // one was used.
        if (asked[i].first == "data") {
            if (recorded[i].second != EncodeSentData(sent, false) &&
                recorded[i].second != EncodeSentData(sent, true)) {
                return false;
            }
        } else if (recorded[i].second != asked[i].second) {
            return false;
        }
    }
    return true;
}

// Builds text for divergence messages only, never for matching. A value longer than 80 characters
// is cut to its first 80 plus "...", which keeps a large data argument from swamping the message.
std::string Describe(std::string_view op, const RkTraceFields& args) {
    std::string text(op);
    for (const auto& [k, v] : args) {
        text += ' ' + k + '=' + (v.size() > 80 ? v.substr(0, 80) + "..." : v);
    }
    return text;
}

// Reads the recorded error number, which may be a success as well as a failure. A missing or
// unreadable one marks the record as damaged, which ends the replay for later calls too. Damaged
// takes the host's mutex, so this must not be called with that mutex held.
RkSysError ErrOf(CRkReplayHost& host, const RkTraceRecord& record) {
    std::uint64_t err = 0;
    if (!GetNumber(record.results, "err", UINT32_MAX, err)) {
        host.Damaged(record, "err");
        return kReplayFailure;
    }
    return static_cast<RkSysError>(err);
}

// A disk handle whose commands are looked up under the id its open was given in the trace. It
// keeps a reference to the host, so the host must outlive it. Two handles open at once stay apart
// through the "h" argument, which is part of every match.
class CRkReplayDisk final : public IRkDiskHandle {
public:
    CRkReplayDisk(CRkReplayHost& host, std::string id) : m_host(host), m_id(EscapeValue(id)) {}

    RkScsiResult ExecuteScsi(const RkScsiRequest& request) override {
        return Scsi(request, nullptr);
    }

    // A played answer is at hand at once: the command runs on the caller's thread, its recorded
    // duration passing through the caller's time.
    bool ExecuteScsiHere(const RkScsiRequest& request, IRkCommandTime& time,
                         RkScsiResult& result) override {
        result = Scsi(request, &time);
        return true;
    }
    bool EndsCommandsAtTheirTimeLimit() const override { return false; }

    RkSysError ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) override {
        const RkTraceRecord* r = m_host.Take(
            "read",
            Args({{"h", m_id}, {"off", Num(byteOffset)}, {"len", Num(destination.size())}}));
        if (r == nullptr) {
            return kReplayFailure;
        }
        const RkSysError error = ErrOf(m_host, *r);
        std::vector<std::uint8_t> data;
        // The destination's size is the limit given for the decoded data, which is what the
        // unchecked copy below relies on. Shorter data leaves the rest of the destination as it
        // was. The bytes are copied even when the recorded error is a failure, so a partial read
        // replays as it was recorded.
        if (!m_host.Returned(*r, "data", destination.size(), data)) {
            return kReplayFailure;
        }
        std::copy(data.begin(), data.end(), destination.begin());
        return error;
    }

    // Nothing is written anywhere. The source bytes only take part in the match, so a program that
    // writes other data than in the recorded run diverges here.
    RkSysError WriteAt(std::uint64_t byteOffset, std::span<const std::uint8_t> source) override {
        return Answer(m_host.Take(
            "write", Args({{"h", m_id}, {"off", Num(byteOffset)}, {"data", ""}}), source));
    }
    RkSysError Lock() override { return Answer(m_host.Take("lock", Args({{"h", m_id}}))); }
    RkSysError Unlock() override { return Answer(m_host.Take("unlock", Args({{"h", m_id}}))); }
    RkSysError Dismount() override { return Answer(m_host.Take("dismount", Args({{"h", m_id}}))); }

    RkSysError GetGeometry(RkDiskGeometry& geometry) override {
        const RkTraceRecord* r = m_host.Take("geometry", Args({{"h", m_id}}));
        if (r == nullptr) {
            return kReplayFailure;
        }
        // The geometry is decoded before the error is looked at, so a record whose geometry cannot
        // be read counts as damaged even if it carries an error of its own.
        if (!GetGeometry(r->results, geometry)) {
            m_host.Damaged(*r, "geometry");
            return kReplayFailure;
        }
        return Answer(r);
    }

    RkSysError GetLayout(RkDriveLayout& layout) override {
        const RkTraceRecord* r = m_host.Take("get-layout", Args({{"h", m_id}}));
        if (r == nullptr) {
            return kReplayFailure;
        }
        // The namespace has to be named: inside the class a plain GetLayout finds the member of
        // that name and hides the decoding function.
        if (!trace::GetLayout(r->results, layout)) {
            m_host.Damaged(*r, "layout");
            return kReplayFailure;
        }
        return Answer(r);
    }

    RkSysError SetLayout(const RkDriveLayout& layout) override {
        RkTraceFields args = Args({{"h", m_id}});
        // The whole layout becomes part of the arguments, so the call matches only if every field
        // PutLayout writes equals the recorded one.
        PutLayout(args, layout);
        return Answer(m_host.Take("set-layout", args));
    }

private:
    // The command's answer as the trace holds it; its duration passes on the host's clock, or
    // through `time` when one is given.
    RkScsiResult Scsi(const RkScsiRequest& request, IRkCommandTime* time) {
        RkScsiResult result;
        // The length is that of the buffer for the command's direction and 0 for a command without
        // data. A 512-byte read gives len=512, and the record matches only a request with the same
        // buffer size.
        const std::size_t length =
            request.direction == RkScsiDirection::kIn
                ? request.dataIn.size()
                : (request.direction == RkScsiDirection::kOut ? request.dataOut.size() : 0);
        RkTraceFields args = Args({{"h", m_id},
                                   {"cdb", HexBytes(request.cdb)},
                                   {"dir", DirectionName(request.direction)},
                                   {"len", Num(length)},
                                   {"timeout", Num(request.timeoutSec)}});
        const bool out = request.direction == RkScsiDirection::kOut;
        // Only an outgoing command has a "data" field, and it comes last. Adding it for other
        // directions would change the field count and make SameArgs refuse the record.
        if (out) {
            args.emplace_back("data", "");
        }
        const std::span<const std::uint8_t> sent =
            out ? request.dataOut : std::span<const std::uint8_t>{};
        // With a caller's time the record is taken without spending its duration on the host's
        // clock, since it is spent through `time` below. Using Take here would count the duration
        // twice.
        const RkTraceRecord* r = time == nullptr ? m_host.Take("scsi", args, sent)
                                                 : m_host.TakeUnspent("scsi", args, sent);
        if (r == nullptr) {
            result.systemError = kReplayFailure;
            return result;
        }
        // When the caller's time refuses the duration, the command ends as timed out and no
        // recorded result is decoded, so the input buffer stays untouched. The record has been
        // played all the same and will not match a later call.
        if (time != nullptr && !time->Spend(r->durationMs)) {
            result.systemError = kSysErrTimedOut;  // given up by the caller
            return result;
        }
        const std::string* sense = r->Result("sense");
        std::vector<std::uint8_t> senseBytes;
        result.systemError = ErrOf(m_host, *r);
        // Sense data is written as 'x' followed by hex digits, so "x0102" gives two bytes and a
        // sense length of 2. A missing value, a missing 'x' or more bytes than the sense array
        // holds makes the record damaged; the size check must stay ahead of the copy below.
        if (!GetNumberAs(r->results, "status", result.scsiStatus) ||
            !GetNumberAs(r->results, "n", result.bytesTransferred) || sense == nullptr ||
            sense->empty() || (*sense)[0] != 'x' || !ParseHex(sense->substr(1), senseBytes) ||
            senseBytes.size() > result.sense.size()) {
            m_host.Damaged(*r, "status, n or sense");
            // A fresh result is returned so that status or byte counts already decoded from the
            // damaged record do not reach the caller.
            return RkScsiResult{.systemError = kReplayFailure};
        }
        std::copy(senseBytes.begin(), senseBytes.end(), result.sense.begin());
        result.senseLength = static_cast<std::uint8_t>(senseBytes.size());
        if (request.direction == RkScsiDirection::kIn) {
            std::vector<std::uint8_t> data;
            if (!m_host.Returned(*r, "data", request.dataIn.size(), data)) {
                return RkScsiResult{.systemError = kReplayFailure};
            }
            std::copy(data.begin(), data.end(), request.dataIn.begin());
        }
        return result;
    }

    // The member GetGeometry hides the namespace's function of the same name, so this overload
    // passes the two-argument call on to it.
    static bool GetGeometry(const RkTraceFields& fields, RkDiskGeometry& geometry) {
        return trace::GetGeometry(fields, geometry);
    }
    // Turns a taken record into an error code for calls with nothing else to return. A null record
    // means the run has left the trace, and it gives the replay failure.
    RkSysError Answer(const RkTraceRecord* r) {
        if (r == nullptr) {
            return kReplayFailure;
        }
        const RkSysError error = ErrOf(m_host, *r);
        return error;
    }

    CRkReplayHost& m_host;
    std::string m_id;
};

// A bulk device known by the id its open was given. Like the disk handle it holds only a reference
// to the host and must not outlive it.
class CRkReplayBulk final : public IRkBulkDevice {
public:
    CRkReplayBulk(CRkReplayHost& host, std::string id) : m_host(host), m_id(EscapeValue(id)) {}

    RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                     std::uint32_t& transferred) override {
        // Cleared first so that a call that finds no record reports nothing transferred. The count
        // comes from the trace, not from the block's size, so a short transfer replays as a short
        // one.
        transferred = 0;
        const RkTraceRecord* r = m_host.Take(
            "bulk-write", Args({{"h", m_id}, {"timeout", Num(timeoutMs)}, {"data", ""}}), block);
        if (r == nullptr) {
            return kReplayFailure;
        }
        const RkSysError error = ErrOf(m_host, *r);
        if (!GetNumberAs(r->results, "n", transferred)) {
            m_host.Damaged(*r, "n");
            return kReplayFailure;
        }
        return error;
    }

private:
    CRkReplayHost& m_host;
    std::string m_id;
};

// A HID device whose report lengths were recorded with its open. They are handed in at
// construction, so asking for them takes no exchange from the trace and cannot diverge.
class CRkReplayHid final : public IRkHidDevice {
public:
    CRkReplayHid(CRkReplayHost& host, std::string id, std::uint16_t out, std::uint16_t in)
        : m_host(host), m_id(EscapeValue(id)), m_out(out), m_in(in) {}

    std::uint16_t GetOutputReportLength() const override { return m_out; }
    std::uint16_t GetInputReportLength() const override { return m_in; }
    RkSysError WriteReport(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override {
        const RkTraceRecord* r = m_host.Take(
            "hid-write", Args({{"h", m_id}, {"timeout", Num(timeoutMs)}, {"data", ""}}), report);
        if (r == nullptr) {
            return kReplayFailure;
        }
        const RkSysError error = ErrOf(m_host, *r);
        return error;
    }

private:
    CRkReplayHost& m_host;
    std::string m_id;
    std::uint16_t m_out;
    std::uint16_t m_in;
};

// An MTP device whose answers, the two names included, are exchanges of their own. Asking for a
// name twice needs two records, because nothing is kept between calls.
class CRkReplayMtp final : public IRkMtpDevice {
public:
    CRkReplayMtp(CRkReplayHost& host, std::string id) : m_host(host), m_id(EscapeValue(id)) {}

    std::string GetManufacturer() override { return Text("mtp-manufacturer"); }
    std::string GetCanonicalName() override { return Text("mtp-name"); }
    RkSysError VendorOperation(std::uint16_t code, std::span<const std::uint32_t> params,
                               RkMtpResponse& response) override {
        RkTraceFields args = Args({{"h", m_id}, {"code", Num(code)}});
        // The parameters are repeated fields with the same name, so their number and order both
        // count. For parameters 1 and 2 the fields are h, code, p=1 and p=2, and a call with 2 and
        // 1 does not match.
        for (const std::uint32_t p : params) {
            args.emplace_back("p", Num(p));
        }
        const RkTraceRecord* r = m_host.Take("mtp-op", args);
        if (r == nullptr) {
            return kReplayFailure;
        }
        const RkSysError error = ErrOf(m_host, *r);
        if (!GetMtpResponse(r->results, response)) {
            m_host.Damaged(*r, "response");
            return kReplayFailure;
        }
        return error;
    }

private:
    // These methods have no error to return, so a call without a matching record gives an empty
    // string. The reason can then be read only from the host's divergence text.
    std::string Text(std::string_view op) {
        const RkTraceRecord* r = m_host.Take(op, Args({{"h", m_id}}));
        std::string text;
        if (r != nullptr && !GetText(r->results, "r", text)) {
            m_host.Damaged(*r, "r");
        }
        return text;
    }

    CRkReplayHost& m_host;
    std::string m_id;
};

// An empty token: its presence alone tells the caller that the instance lock was held in the
// recorded run. Destroying it takes no exchange from the trace.
class CRkReplayToken final : public IRkHostToken {};

}  // namespace

// Parses the whole text before any host exists. On a parse failure it returns null and `error` is
// what ParseTrace left there. The clock is kept by reference and must outlive the host.
std::unique_ptr<CRkReplayHost> CRkReplayHost::Load(std::string_view text, IRkClock& clock,
                                                   std::string& error) {
    std::vector<RkTraceRecord> records;
    if (!ParseTrace(text, records, error)) {
        return nullptr;
    }
    return std::make_unique<CRkReplayHost>(std::move(records), clock);
}

// The due open of a USB device at `path` as `op`, with the id of the device it gave, if any.
static const RkTraceRecord* TakeOpen(CRkReplayHost& host, std::string_view op,
                                     const std::string& path, std::optional<std::string>& id) {
    RkTraceFields args;
    PutText(args, "path", path);
    const RkTraceRecord* r = host.Take(op, args);
    // The id is cleared first, so an empty one means either no record or an open that gave no
    // device. Callers tell the two apart by the returned pointer.
    id.reset();
    std::string given;
    if (r != nullptr && GetText(r->results, "id", given)) {
        id = std::move(given);
    }
    return r;
}

// The session, played from the trace.
class CRkReplayHost::CSession final : public IRkHostSession {
public:
    explicit CSession(CRkReplayHost& host) : m_host(host) {}

    HostOsClass GetHostOsClass() override {
        const RkTraceRecord* r = m_host.Take("os", {});
        std::uint64_t value = 0;
        // The value has to fit in 0 to 255 before the cast. No record, or an unreadable one, gives
        // the unsupported class; only the unreadable one is reported as damaged, since a failed
        // match has already set the divergence.
        if (r == nullptr || !GetNumber(r->results, "r", 255, value)) {
            if (r != nullptr) {
                m_host.Damaged(*r, "r");
            }
            return HostOsClass::kOsUnsupported;
        }
        return static_cast<HostOsClass>(value);
    }

    bool IsUserAdmin() override { return m_host.Flag("admin", {}); }

    std::unique_ptr<IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                      RkSysError& error) override {
        RkTraceFields args;
        PutText(args, "name", name);
        const RkTraceRecord* r = m_host.Take("instance-lock", args);
        std::uint64_t held = 0;
        if (r == nullptr) {
            error = kReplayFailure;
            return nullptr;
        }
        error = ErrOf(m_host, *r);
        if (!GetNumber(r->results, "held", 1, held)) {
            m_host.Damaged(*r, "held");
            error = kReplayFailure;
            return nullptr;
        }
        // A lock not held is a proper answer, not damage: the caller gets null together with the
        // error the trace holds.
        return held != 0 ? std::make_unique<CRkReplayToken>() : nullptr;
    }

    std::unique_ptr<IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const RkDeviceChange&)> onChange) override {
        // The subscription begins before the exchange is taken, so an event due right after it
        // reaches the subscriber.
        auto token = m_host.m_dispatcher.Subscribe(std::move(onChange));
        const RkTraceRecord* r = m_host.Take("subscribe", {});
        std::uint64_t held = 0;
        // On this path the local token is destroyed, so a subscription that was refused in the
        // recorded run is not left standing here.
        if (r == nullptr || !GetNumber(r->results, "held", 1, held) || held == 0) {
            return nullptr;
        }
        return token;
    }

private:
    CRkReplayHost& m_host;
};

// The volumes, played from the trace.
class CRkReplayHost::CVolumes final : public IRkHostVolumes {
public:
    explicit CVolumes(CRkReplayHost& host) : m_host(host) {}

    // The result is 0, meaning no drives, both when the run has left the trace and when the
    // recorded mask cannot be read.
    std::uint32_t GetLogicalDriveMask() override {
        const RkTraceRecord* r = m_host.Take("drive-mask", {});
        std::uint32_t mask = 0;
        if (r != nullptr && !GetNumberAs(r->results, "r", mask)) {
            m_host.Damaged(*r, "r");
            return 0;
        }
        return mask;
    }

    bool IsRemovable(char letter) override {
        return m_host.Flag("removable", Args({{"l", Letter(letter)}}));
    }

    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                             std::uint16_t productId) override {
        return m_host.Flag(
            "on-usb",
            Args({{"l", Letter(letter)}, {"vid", Num(vendorId)}, {"pid", Num(productId)}}));
    }

    RkSysError OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        return m_host.OpenDisk("open-volume", Args({{"l", Letter(letter)}}), handle);
    }

    RkSysError OpenPhysicalDrive(std::uint32_t number,
                                 std::unique_ptr<IRkDiskHandle>& handle) override {
        return m_host.OpenDisk("open-physical", Args({{"n", Num(number)}}), handle);
    }

    RkSysError OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        return m_host.OpenDisk("open-volume-disk", Args({{"l", Letter(letter)}}), handle);
    }

    std::string GetVolumeDeviceKey(char letter) override {
        const RkTraceRecord* r = m_host.Take("device-key", Args({{"l", Letter(letter)}}));
        std::string key;
        if (r != nullptr && !GetText(r->results, "r", key)) {
            m_host.Damaged(*r, "r");
        }
        return key;
    }

private:
    CRkReplayHost& m_host;
};

// The volume files, played from the trace.
class CRkReplayHost::CVolumeFiles final : public IRkVolumeFiles {
public:
    explicit CVolumeFiles(CRkReplayHost& host) : m_host(host) {}

    RkSysError QueryVolume(char letter, RkVolumeInfo& info) override {
        const RkTraceRecord* r = m_host.Take("query-volume", Args({{"l", Letter(letter)}}));
        if (r == nullptr) {
            return kReplayFailure;
        }
        // As with geometry, the figures are decoded before the error, so unreadable figures win
        // over a recorded error and end the replay.
        if (!GetVolumeInfo(r->results, info)) {
            m_host.Damaged(*r, "volume figures");
            return kReplayFailure;
        }
        return ErrOf(m_host, *r);
    }

    RkSysError ListFiles(char letter, std::string_view folder,
                         std::vector<RkFileEntry>& entries) override {
        RkTraceFields args = Args({{"l", Letter(letter)}});
        PutPath(args, "path", folder);
        const RkTraceRecord* r = m_host.Take("list-files", args);
        if (r == nullptr) {
            return kReplayFailure;
        }
        if (!GetEntries(r->results, entries)) {
            m_host.Damaged(*r, "entries");
            return kReplayFailure;
        }
        return ErrOf(m_host, *r);
    }

    RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                              const std::string& hostPath) override {
        RkTraceFields args = Args({{"l", Letter(letter)}});
        PutPath(args, "from", volumePath);
        PutPath(args, "to", hostPath);
        // Both paths are only arguments to match; no file is read or written, so only the recorded
        // error comes back.
        return m_host.Plain("copy-from", args);
    }

    RkSysError CopyToVolume(char letter, const std::string& hostPath,
                            std::string_view volumePath) override {
        RkTraceFields args = Args({{"l", Letter(letter)}});
        PutPath(args, "from", hostPath);
        PutPath(args, "to", volumePath);
        return m_host.Plain("copy-to", args);
    }

    RkSysError MakeDirectory(char letter, std::string_view volumePath) override {
        RkTraceFields args = Args({{"l", Letter(letter)}});
        PutPath(args, "path", volumePath);
        return m_host.Plain("mkdir", args);
    }

    RkSysError DeleteFile(char letter, std::string_view volumePath) override {
        RkTraceFields args = Args({{"l", Letter(letter)}});
        PutPath(args, "path", volumePath);
        return m_host.Plain("delete", args);
    }

private:
    CRkReplayHost& m_host;
};

// The host files, played from the trace.
class CRkReplayHost::CFiles final : public IRkHostFiles {
public:
    explicit CFiles(CRkReplayHost& host) : m_host(host) {}

    RkSysError GetProgramDataFolder(std::string& path) override {
        const RkTraceRecord* r = m_host.Take("data-folder", {});
        if (r == nullptr) {
            return kReplayFailure;
        }
        if (!GetText(r->results, "path", path)) {
            m_host.Damaged(*r, "path");
            return kReplayFailure;
        }
        return ErrOf(m_host, *r);
    }

    RkSysError ListHostFolder(const std::string& path, std::vector<RkFileEntry>& entries) override {
        RkTraceFields args;
        PutPath(args, "path", path);
        const RkTraceRecord* r = m_host.Take("list-host", args);
        if (r == nullptr) {
            return kReplayFailure;
        }
        if (!GetEntries(r->results, entries)) {
            m_host.Damaged(*r, "entries");
            return kReplayFailure;
        }
        return ErrOf(m_host, *r);
    }

    RkSysError MakeHostFolder(const std::string& path) override {
        RkTraceFields args;
        PutPath(args, "path", path);
        return m_host.Plain("mkdir-host", args);
    }

    RkSysError WriteHostFile(const std::string& path, std::span<const std::uint8_t> data) override {
        RkTraceFields args;
        PutPath(args, "path", path);
        // The placeholder marks where the data stands among the arguments; the bytes themselves go
        // to Plain as `sent`. The file is not written, but its content has to agree with the
        // recorded one.
        args.emplace_back("data", "");
        return m_host.Plain("write-host", args, data);
    }

    RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                            std::vector<std::uint8_t>& data, std::uint64_t& fileSize) override {
        RkTraceFields args;
        PutPath(args, "path", path);
        PutNumber(args, "max", maxBytes);
        const RkTraceRecord* r = m_host.Take("read-host", args);
        if (r == nullptr) {
            return kReplayFailure;
        }
        if (!GetNumberAs(r->results, "size", fileSize)) {
            m_host.Damaged(*r, "size");
            return kReplayFailure;
        }
        // The smaller of the caller's limit and kTraceMaxFile bounds the decoded data. The minimum
        // is taken in 64 bits, before the cast, so a very large `maxBytes` is not cut short where
        // size_t is narrower. `fileSize` comes from its own field and may be larger than the data
        // returned.
        const std::size_t limit = static_cast<std::size_t>(
            std::min<std::uint64_t>(maxBytes, std::uint64_t{kTraceMaxFile}));
        if (!m_host.Returned(*r, "data", limit, data)) {
            return kReplayFailure;
        }
        return ErrOf(m_host, *r);
    }

    RkSysError QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) override {
        freeBytes = 0;
        RkTraceFields args;
        PutText(args, "path", path);
        const RkTraceRecord* r = m_host.Take("free-host", args);
        if (r == nullptr) {
            return kReplayFailure;
        }
        if (!GetNumberAs(r->results, "free", freeBytes)) {
            m_host.Damaged(*r, "free");
            return kReplayFailure;
        }
        return ErrOf(m_host, *r);
    }

    RkSysError RemoveHostPath(const std::string& path) override {
        RkTraceFields args;
        PutPath(args, "path", path);
        return m_host.Plain("remove-host", args);
    }

    RkSysError RenameHostPath(const std::string& from, const std::string& to) override {
        RkTraceFields args;
        PutPath(args, "from", from);
        PutPath(args, "to", to);
        return m_host.Plain("rename-host", args);
    }

    // The files the program writes for the user (the log) are the machine's own, not the trace's.
    RkSysError CreateHostFile(const std::string& path,
                              std::unique_ptr<IRkHostFile>& file) override {
        // No record is taken, so this goes on working after the run has diverged, and the
        // program's log can still be written.
        return RkCreatePlainFile(path, file);
    }

private:
    CRkReplayHost& m_host;
};

// The USB devices, played from the trace.
class CRkReplayHost::CUsb final : public IRkHostUsb {
public:
    explicit CUsb(CRkReplayHost& host) : m_host(host) {}

    bool IsMtpAvailable() override { return m_host.Flag("mtp-available", {}); }

    std::vector<RkUsbDeviceInfo> ListUsbDevices() override {
        const RkTraceRecord* r = m_host.Take("usb-list", {});
        std::vector<RkUsbDeviceInfo> devices;
        if (r != nullptr && !GetUsbDevices(r->results, devices)) {
            m_host.Damaged(*r, "devices");
            // Drops entries decoded before the damage was met, so the caller sees either the full
            // recorded list or none.
            devices.clear();
        }
        return devices;
    }

    RkSysError OpenBulkDevice(const std::string& path,
                              std::unique_ptr<IRkBulkDevice>& device) override {
        device.reset();
        std::optional<std::string> id;
        const RkTraceRecord* r = TakeOpen(m_host, "open-bulk", path, id);
        if (r == nullptr) {
            return kReplayFailure;
        }
        // The device is made when the record holds an id, whatever its error says. The error is
        // passed on separately, so the caller gets the same pair of answers as in the recorded
        // run.
        if (id) {
            device = std::make_unique<CRkReplayBulk>(m_host, *id);
        }
        return ErrOf(m_host, *r);
    }

    RkSysError OpenHidDevice(const std::string& path,
                             std::unique_ptr<IRkHidDevice>& device) override {
        device.reset();
        std::optional<std::string> id;
        const RkTraceRecord* r = TakeOpen(m_host, "open-hid", path, id);
        if (r == nullptr) {
            return kReplayFailure;
        }
        if (id) {
            std::uint16_t out = 0;
            std::uint16_t in = 0;
            // Both report lengths are needed to build the device and must fit in 16 bits. Without
            // them no device is handed out, even though the record holds an id.
            if (!GetNumberAs(r->results, "out", out) || !GetNumberAs(r->results, "in", in)) {
                m_host.Damaged(*r, "report lengths");
                return kReplayFailure;
            }
            device = std::make_unique<CRkReplayHid>(m_host, *id, out, in);
        }
        return ErrOf(m_host, *r);
    }

    RkSysError OpenMtpDevice(const std::string& path,
                             std::unique_ptr<IRkMtpDevice>& device) override {
        device.reset();
        std::optional<std::string> id;
        const RkTraceRecord* r = TakeOpen(m_host, "open-mtp", path, id);
        if (r == nullptr) {
            return kReplayFailure;
        }
        if (id) {
            device = std::make_unique<CRkReplayMtp>(m_host, *id);
        }
        return ErrOf(m_host, *r);
    }

private:
    CRkReplayHost& m_host;
};

// `m_played` takes its size from `m_records`, not from the moved-from parameter, so `m_records`
// must be declared ahead of it. Calls hand out pointers into `m_records`, so the vector must not
// grow or shrink afterwards.
CRkReplayHost::CRkReplayHost(std::vector<RkTraceRecord> records, IRkClock& clock)
    : m_clock(clock),
      m_records(std::move(records)),
      m_played(m_records.size(), false),
      m_cache(true),
      m_dispatcher(clock) {
    Own(m_clock, std::make_unique<CSession>(*this), std::make_unique<CVolumes>(*this),
        std::make_unique<CVolumeFiles>(*this), std::make_unique<CFiles>(*this),
        std::make_unique<CUsb>(*this));
    // Advance expects the mutex to be held. Running it here posts events that stand before the
    // first exchange and leaves the cursor on the first record a call can play.
    const std::lock_guard lock(m_mutex);
    Advance();
}

CRkReplayHost::~CRkReplayHost() {
    // The dispatcher is stopped before any member is destroyed, so that it is no longer at work
    // while the state around it goes away.
    m_dispatcher.Stop();
}

std::string CRkReplayHost::Divergence() const {
    const std::lock_guard lock(m_mutex);
    return m_divergence;
}

std::size_t CRkReplayHost::Remaining() const {
    const std::lock_guard lock(m_mutex);
    // Counts unplayed events as well as exchanges. Above 0 at the end of a run, the program did
    // not reach the whole trace or left it early.
    return m_records.size() - m_playedCount;
}

// Moves the cursor past played records and posts each event it reaches, stopping at the first
// unplayed exchange. An event therefore waits until every exchange before it is played, even if
// later ones were played out of order. The caller holds the mutex.
void CRkReplayHost::Advance() {
    while (m_cursor < m_records.size()) {
        if (m_played[m_cursor]) {
            ++m_cursor;
            continue;
        }
        const RkTraceRecord& r = m_records[m_cursor];
        if (r.op != "event") {
            return;
        }
        std::string kind;
        std::uint64_t mask = 0;
        if (!GetText(r.results, "kind", kind) || (kind != "arrival" && kind != "removal") ||
            !GetNumber(r.results, "mask", UINT32_MAX, mask)) {
            // The divergence is set directly instead of through Damaged, which would lock the
            // mutex the caller already holds. The cursor stays on the event, and the divergence
            // keeps later calls from matching past it.
            if (m_divergence.empty()) {
                m_divergence = "record " + std::to_string(r.seq) + ": a damaged event";
            }
            return;
        }
        m_played[m_cursor] = true;
        ++m_playedCount;
        m_dispatcher.Post(RkDeviceChange{
            kind == "arrival" ? RkDeviceChangeKind::kArrival : RkDeviceChangeKind::kRemoval,
            static_cast<std::uint32_t>(mask)});
    }
}

// Matches under the mutex but spends the duration after Match has released it, so a long recorded
// command does not keep other threads from playing theirs. The returned pointer leads into the
// host's own records.
const RkTraceRecord* CRkReplayHost::Take(std::string_view op, const RkTraceFields& args,
                                         std::span<const std::uint8_t> sent) {
    const RkTraceRecord* record = Match(op, args, sent);
    if (record != nullptr) {
        Spend(*record);
    }
    return record;
}

const RkTraceRecord* CRkReplayHost::Match(std::string_view op, const RkTraceFields& args,
                                          std::span<const std::uint8_t> sent) {
    const std::lock_guard lock(m_mutex);
    // Once the run has diverged nothing more is played, so the first cause stays in place and
    // later answers cannot come from unrelated records.
    if (!m_divergence.empty()) {
        return nullptr;
    }
    std::size_t seen = 0;
    // Looks ahead of the cursor because threads may call in another order than in the recorded
    // run. Only unplayed records count toward the window: with 5 unplayed, 6 played and 7
    // matching, `seen` is 2 at the match. The cursor then stays on 5, and once 5 is played it
    // moves on to 8 if that is an unplayed exchange. Of several equal records the earliest is
    // taken.
    for (std::size_t i = m_cursor; i < m_records.size() && seen < kWindow; ++i) {
        if (m_played[i]) {
            continue;
        }
        ++seen;
        const RkTraceRecord& r = m_records[i];
        if (r.op == op && SameArgs(r.args, args, sent)) {
            m_played[i] = true;
            ++m_playedCount;
            // Sent data enters the cache in the order calls are matched, because
            // DecodeReturnedData is given the same cache for the results. It is added before Match
            // returns, so it is there when this record's own answer is decoded.
            m_cache.Add(sent);
            Advance();
            return &r;
        }
    }
    // At the end of the trace there is no due record to name. Otherwise the cursor stands on the
    // earliest unplayed exchange, which is the one the message shows beside the asked call.
    if (m_cursor >= m_records.size()) {
        m_divergence =
            "the program asked \"" + Describe(op, args) + "\" after the trace's last exchange";
    } else {
        const RkTraceRecord& due = m_records[m_cursor];
        m_divergence = "record " + std::to_string(due.seq) + " was due: \"" +
                       Describe(due.op, due.args) + "\"; the program asked \"" +
                       Describe(op, args) + "\"";
    }
    return nullptr;
}

bool CRkReplayHost::Returned(const RkTraceRecord& record, std::string_view key,
                             std::size_t maxBytes, std::vector<std::uint8_t>& bytes) {
    const std::string* text = record.Result(key);
    std::string why = "no data";
    {
        // The cache is shared by all calls, so decoding needs the mutex. The inner block ends
        // before Damaged is called, since that locks the same mutex.
        const std::lock_guard lock(m_mutex);
        if (text != nullptr && DecodeReturnedData(*text, m_cache, maxBytes, bytes, why)) {
            return true;
        }
    }
    Damaged(record, why);
    return false;
}

void CRkReplayHost::Damaged(const RkTraceRecord& record, std::string_view what) {
    const std::lock_guard lock(m_mutex);
    // Only the first problem is kept, because later ones may merely follow from it.
    if (m_divergence.empty()) {
        m_divergence = "record " + std::to_string(record.seq) + " is damaged: " + std::string(what);
    }
}

// SleepMs is given 32-bit steps of at most 0x7FFFFFFF ms. A duration of 3000000000 ms becomes a
// sleep of 2147483647 ms and one of 852516353 ms, while a duration of 0 does not sleep at all.
void CRkReplayHost::Spend(const RkTraceRecord& record) {
    std::uint64_t ms = record.durationMs;
    while (ms > 0) {
        const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0x7FFFFFFF));
        m_clock.SleepMs(step);
        ms -= step;
    }
}

// For calls whose only answer is an error code. `sent` has to hold the bytes behind a "data"
// placeholder in `args`, or the comparison fails.
RkSysError CRkReplayHost::Plain(std::string_view op, const RkTraceFields& args,
                                std::span<const std::uint8_t> sent) {
    const RkTraceRecord* r = Take(op, args, sent);
    if (r == nullptr) {
        return kReplayFailure;
    }
    const RkSysError error = ErrOf(*this, *r);
    return error;
}

// Accepts only 0 or 1 as the recorded value; anything else is damage. False is also the answer
// after a divergence, so a caller cannot tell the two apart without the divergence text.
bool CRkReplayHost::Flag(std::string_view op, const RkTraceFields& args) {
    const RkTraceRecord* r = Take(op, args);
    std::uint64_t value = 0;
    if (r == nullptr) {
        return false;
    }
    if (!GetNumber(r->results, "r", 1, value)) {
        Damaged(*r, "r");
        return false;
    }
    return value != 0;
}

RkSysError CRkReplayHost::OpenDisk(std::string_view op, const RkTraceFields& args,
                                   std::unique_ptr<IRkDiskHandle>& handle) {
    // The old handle is released first, so the caller never keeps an earlier disk when this open
    // finds no record.
    handle.reset();
    const RkTraceRecord* r = Take(op, args);
    if (r == nullptr) {
        return kReplayFailure;
    }
    const RkSysError error = ErrOf(*this, *r);
    std::string id;
    // A record without an id is not damage: it is an open that gave no handle, and the recorded
    // error tells the caller why.
    if (GetText(r->results, "id", id)) {
        handle = std::make_unique<CRkReplayDisk>(*this, id);
    }
    return error;
}

}  // namespace rk::trace
