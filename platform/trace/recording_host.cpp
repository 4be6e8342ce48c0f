/*
 * Wraps a host so that calls made through it are passed on to the inner host and written to a
 * trace file. The recording host puts a recording facet before each of the inner host's facets
 * except the clock, and the devices they open are wrapped in turn. A call builds an Exchange,
 * which takes the start time, gathers arguments and results around the inner call, and hands the
 * record to the writer with Done. The facets and devices share one writer, whose mutex orders the
 * records and guards the file, the counters and the piece cache. Callers get the inner host's
 * answers whether or not the trace can still be written.
 */
#include "platform/trace/recording_host.h"

#include <algorithm>
#include <mutex>

#include "platform/trace/trace_file.h"
#include "platform/trace/trace_values.h"

namespace rk::trace {

// The file and the order of its records. Shared with every object the host hands out, so a
// handle that outlives the host still records.
class CRkTraceWriter {
public:
    // The file is the machine's own, opened through the host it records (only ever a plain
    // file: never through a link, never a FIFO or a device).
    CRkTraceWriter(IRkHost& host, const std::string& path, const RkTraceOptions& options,
                   RkSysError& error)
        : m_clock(host.Clock()), m_options(options), m_origin(m_clock.NowMs()) {
        // Opened on the inner host, before any recording facet exists, so making the trace leaves
        // no record in it. On failure `m_file` is null and the caller learns why through `error`.
        error = host.Files().CreateHostFile(path, m_file);
        if (error != kSysOk) {
            m_file.reset();
            return;
        }
        std::string head = std::string(kTraceMagic) + ' ' + std::to_string(kTraceVersion) + '\n';
        if (!options.note.empty()) {
            // The note has to stay on one line, or its second line would stand in the file without
            // the "# " mark. "a\nb" is written as "# a b".
            std::string note = options.note;
            std::replace_if(
                note.begin(), note.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            head += "# " + note + '\n';
        }
        // No lock is needed yet: the object is still being constructed, so no other thread can
        // hold it.
        Put(head);
    }

    bool WholeData() const { return m_options.wholeData; }
    IRkClock& Clock() { return m_clock; }
    // Milliseconds since the writer was constructed, so times in a trace start near 0 and do not
    // depend on the clock's own zero.
    std::uint64_t Now() { return m_clock.NowMs() - m_origin; }

    // Gives h1, h2, h3 and so on from one counter for disks, bulk, HID and MTP devices alike, so
    // an id names one open device in the whole trace. It takes the mutex, which is not recursive:
    // do not call it from code that already holds it.
    std::string NewId() {
        const std::lock_guard lock(m_mutex);
        return "h" + std::to_string(++m_ids);
    }

    // Writes the record that began at `start`: the sent data (if any) joins the pieces seen,
    // then the returned data (if any) becomes the result `returnedKey`. It lasts `leastMs` at
    // least.
    void Write(RkTraceRecord record, std::uint64_t start, std::span<const std::uint8_t> sent,
               std::span<const std::uint8_t> returned, std::string_view returnedKey,
               std::uint64_t leastMs) {
        // Taken before the lock, so time spent waiting for another thread's record does not count
        // as time of this exchange.
        const std::uint64_t end = Now();
        const std::lock_guard lock(m_mutex);
        // The file is gone once the size limit was hit or a write failed. Nothing is encoded then,
        // and the cache and the sequence number stay as they were.
        if (!m_file) {
            return;
        }
        // The cache must change in the same order as the records are written, so both happen under
        // one lock. The sent data goes in first and is there when the returned data of the same
        // record is encoded.
        m_cache.Add(sent);
        if (!returnedKey.empty()) {
            record.results.emplace_back(std::string(returnedKey),
                                        EncodeReturnedData(returned, m_cache));
        }
        // Numbers are given when an exchange ends, not when it starts. A command that runs from
        // 100 to 900 ms is written after one that runs from 200 to 300 ms, so `seq` rises through
        // the file while `timeMs` may step back.
        record.seq = ++m_seq;
        record.timeMs = start;
        // An end before the start counts as 0 instead of wrapping round to a huge number. With
        // start 1000, end 1004 and `leastMs` 30, the record says 30.
        record.durationMs = std::max(end >= start ? end - start : 0, leastMs);
        Put(FormatRecord(record) + '\n');
    }

private:
    // Only a view of the text: the string must live until the write returns.
    static std::span<const std::uint8_t> Bytes(const std::string& text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    // Holds m_mutex (or runs in the constructor).
    void Put(const std::string& text) {
        // A text that fits exactly is still written. With a limit of 1000 and 990 bytes written, a
        // record of 20 bytes is not begun: the closing remark goes in its place, on top of the
        // limit, and the file is closed. So no record is cut in the middle, and a shorter one
        // later does not slip in after a gap.
        if (m_written + text.size() > m_options.maxBytes) {
            const std::string cut = "# trace cut: size limit reached\n";
            [[maybe_unused]] const RkSysError ignored = m_file->Write(Bytes(cut));
            m_file.reset();
            return;
        }
        // A failed write ends the recording, not the exchange: the file is dropped, and calls to
        // the devices go on unrecorded.
        if (m_file->Write(Bytes(text)) != kSysOk) {
            m_file.reset();
            return;
        }
        m_written += text.size();
    }

    // Belongs to the recorded host. Devices may keep the writer alive after the recording host is
    // gone, so the clock has to outlive them too.
    IRkClock& m_clock;
    RkTraceOptions m_options;
    std::uint64_t m_origin;
    // Guards the file, the counters and the cache below. Device calls are made outside it, so a
    // slow command does not hold up records from other threads.
    std::mutex m_mutex;
    // Null means that recording is over or never began.
    std::unique_ptr<IRkHostFile> m_file;
    // Counts the head as well as the records, so the limit is for the whole file apart from the
    // closing remark.
    std::uint64_t m_written = 0;
    std::uint64_t m_seq = 0;
    std::uint64_t m_ids = 0;
    // Touched only in Write, under the mutex, and shared by all devices of the trace.
    CRkPieceCache m_cache;
};

namespace {

using Writer = std::shared_ptr<CRkTraceWriter>;

// One exchange being recorded.
struct Exchange {
    // The clock is read here, so an Exchange has to be made before the inner call. The encoding of
    // sent data that follows is part of the recorded duration.
    Exchange(const Writer& w, std::string_view op) : writer(w), start(w->Now()) {
        record.op = std::string(op);
    }
    void Arg(std::string_view key, std::string_view text) { PutText(record.args, key, text); }
    void ArgPath(std::string_view key, std::string_view path) { PutPath(record.args, key, path); }
    void ArgNumber(std::string_view key, std::uint64_t value) {
        PutNumber(record.args, key, value);
    }
    // Takes a value that is already in its written form, such as hex or encoded data, and stores
    // it as it is.
    void ArgRaw(std::string_view key, std::string value) {
        record.args.emplace_back(std::string(key), std::move(value));
    }
    void Result(std::string_view key, std::string_view text) { PutText(record.results, key, text); }
    void ResultNumber(std::string_view key, std::uint64_t value) {
        PutNumber(record.results, key, value);
    }
    // Moves the record out, so it is called once, after the last result was added. An Exchange
    // destroyed without it leaves nothing in the trace. With a `returnedKey` and no bytes the
    // result is still written, for an empty span; without a key there is no such result.
    void Done(std::span<const std::uint8_t> sent = {}, std::span<const std::uint8_t> returned = {},
              std::string_view returnedKey = {}) {
        writer->Write(std::move(record), start, sent, returned, returnedKey, leastMs);
    }

    // A shared owner: the writer cannot go away while an exchange is under way.
    Writer writer;
    std::uint64_t start;
    std::uint64_t leastMs = 0;  // the least duration the record gets
    RkTraceRecord record;
};

std::string Letter(char letter) {
    return std::string(1, letter);
}

// Owns the inner disk and passes calls on to it. Its id goes into the records as "h", which ties
// them to the record of the open that gave the id.
class CRkRecordingDisk final : public IRkDiskHandle {
public:
    CRkRecordingDisk(std::unique_ptr<IRkDiskHandle> inner, Writer writer, std::string id)
        : m_inner(std::move(inner)), m_writer(std::move(writer)), m_id(std::move(id)) {}

    // The inner call has no way to say that it sent nothing, so `send` answers true and the
    // command is always recorded.
    RkScsiResult ExecuteScsi(const RkScsiRequest& request) override {
        RkScsiResult result;
        Scsi(request, result, [&] {
            result = m_inner->ExecuteScsi(request);
            return true;
        });
        return result;
    }

    // Recorded as ExecuteScsi's command is (a replay answers the record either way), with the
    // time the device asked of the caller as its duration when the caller gave the command up
    // before: a replay then gives it up at the same moment.
    bool ExecuteScsiHere(const RkScsiRequest& request, IRkCommandTime& time,
                         RkScsiResult& result) override {
        // Stands between the device and the caller's time for this one command and adds up what is
        // asked. It lives on the stack, so it is good only during the call.
        CRkNotedTime noted(time);
        return Scsi(
            request, result, [&] { return m_inner->ExecuteScsiHere(request, noted, result); },
            &noted);
    }

    // Answered by the inner disk and not recorded.
    bool EndsCommandsAtTheirTimeLimit() const override {
        return m_inner->EndsCommandsAtTheirTimeLimit();
    }

    RkSysError ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) override {
        Exchange x(m_writer, "read");
        x.Arg("h", m_id);
        x.ArgNumber("off", byteOffset);
        x.ArgNumber("len", destination.size());
        const RkSysError error = m_inner->ReadAt(byteOffset, destination);
        x.ResultNumber("err", error);
        // The buffer's content means something only after a successful read. After a failure the
        // "data" result is still there, for no bytes.
        x.Done({}, error == kSysOk ? destination : std::span<std::uint8_t>{}, "data");
        return error;
    }

    RkSysError WriteAt(std::uint64_t byteOffset, std::span<const std::uint8_t> source) override {
        Exchange x(m_writer, "write");
        x.Arg("h", m_id);
        x.ArgNumber("off", byteOffset);
        // Encoded before the call, as an argument of the record. The bytes themselves join the
        // piece cache only in Done.
        x.ArgRaw("data", EncodeSentData(source, m_writer->WholeData()));
        const RkSysError error = m_inner->WriteAt(byteOffset, source);
        x.ResultNumber("err", error);
        // The data is handed over even when the write failed, so the cache depends on what was
        // sent and not on how it went.
        x.Done(source);
        return error;
    }

    RkSysError Lock() override {
        return Simple("lock", [&] { return m_inner->Lock(); });
    }
    RkSysError Unlock() override {
        return Simple("unlock", [&] { return m_inner->Unlock(); });
    }
    RkSysError Dismount() override {
        return Simple("dismount", [&] { return m_inner->Dismount(); });
    }

    RkSysError GetGeometry(RkDiskGeometry& geometry) override {
        Exchange x(m_writer, "geometry");
        x.Arg("h", m_id);
        const RkSysError error = m_inner->GetGeometry(geometry);
        x.ResultNumber("err", error);
        // Recorded whatever the error, as the inner call left it. The same goes for the layout in
        // GetLayout.
        PutGeometry(x.record.results, geometry);
        x.Done();
        return error;
    }

    RkSysError GetLayout(RkDriveLayout& layout) override {
        Exchange x(m_writer, "get-layout");
        x.Arg("h", m_id);
        const RkSysError error = m_inner->GetLayout(layout);
        x.ResultNumber("err", error);
        PutLayout(x.record.results, layout);
        x.Done();
        return error;
    }

    RkSysError SetLayout(const RkDriveLayout& layout) override {
        Exchange x(m_writer, "set-layout");
        x.Arg("h", m_id);
        // An input here, so it goes among the arguments and before the call; in GetLayout it is a
        // result.
        PutLayout(x.record.args, layout);
        const RkSysError error = m_inner->SetLayout(layout);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

private:
    // The caller's time of a command run on its thread, and what the device asked of it.
    class CRkNotedTime final : public IRkCommandTime {
    public:
        explicit CRkNotedTime(IRkCommandTime& inner) : m_inner(inner) {}
        bool Spend(std::uint64_t ms) override {
            // Added before the answer is known, so a refused request counts too. If 100 ms are
            // granted and then 5000 ms are refused, Asked gives 5100, though the caller gave up
            // sooner.
            m_asked += ms;
            return m_inner.Spend(ms);
        }
        std::uint64_t Asked() const { return m_asked; }

    private:
        IRkCommandTime& m_inner;
        std::uint64_t m_asked = 0;
    };

    // Records the command `send` sends into `result`; false when it sent nothing (nothing is
    // recorded then). A command on the caller's thread (`noted`) lasts what it asked at least.
    template <typename Send>
    bool Scsi(const RkScsiRequest& request, const RkScsiResult& result, Send send,
              const CRkNotedTime* noted = nullptr) {
        Exchange x(m_writer, "scsi");
        x.Arg("h", m_id);
        x.ArgRaw("cdb", HexBytes(request.cdb));
        x.Arg("dir", DirectionName(request.direction));
        // The length of the buffer that matches the direction: room for 512 bytes in gives 512,
        // and a command without data gives 0.
        const std::size_t length =
            request.direction == RkScsiDirection::kIn
                ? request.dataIn.size()
                : (request.direction == RkScsiDirection::kOut ? request.dataOut.size() : 0);
        x.ArgNumber("len", length);
        x.ArgNumber("timeout", request.timeoutSec);
        const bool out = request.direction == RkScsiDirection::kOut;
        if (out) {
            x.ArgRaw("data", EncodeSentData(request.dataOut, m_writer->WholeData()));
        }
        // Leaves without Done, so the prepared record is dropped and no sequence number is used
        // up. If the caller then sends the command through ExecuteScsi, the trace shows it once.
        if (!send()) {
            return false;
        }
        x.ResultNumber("err", result.systemError);
        x.ResultNumber("status", result.scsiStatus);
        // At most 18 bytes of sense are kept: a length of 32 is cut to 18, and one of 8 stays 8.
        const std::size_t senseLength = std::min<std::size_t>(result.senseLength, 18);
        x.record.results.emplace_back("sense",
                                      "x" + HexBytes(std::span(result.sense).first(senseLength)));
        x.ResultNumber("n", result.bytesTransferred);
        // A command on the caller's own thread gets the time its device asked for as its least
        // duration. A command sent by ExecuteScsi keeps the measured one.
        x.leastMs = noted != nullptr ? noted->Asked() : 0;
        if (request.direction == RkScsiDirection::kIn) {
            // Only the bytes that came are recorded: 36 of a buffer of 255 gives 36. The count is
            // also held to the buffer's size, because first() must not be asked for more than the
            // span has.
            const std::size_t n =
                std::min<std::size_t>(result.bytesTransferred, request.dataIn.size());
            x.Done({}, request.dataIn.first(n), "data");
        } else {
            // For a command without data the span is empty, and nothing joins the cache.
            x.Done(out ? request.dataOut : std::span<const std::uint8_t>{});
        }
        return true;
    }

    // The common shape of Lock, Unlock and Dismount, which take no arguments and give only an
    // error. The call comes as a lambda, so the Exchange already exists when it runs.
    template <typename F>
    RkSysError Simple(std::string_view op, F call) {
        Exchange x(m_writer, op);
        x.Arg("h", m_id);
        const RkSysError error = call();
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

    std::unique_ptr<IRkDiskHandle> m_inner;
    Writer m_writer;
    std::string m_id;
};

// Records writes to a bulk device under the id given when it was opened, and owns the inner
// device.
class CRkRecordingBulk final : public IRkBulkDevice {
public:
    CRkRecordingBulk(std::unique_ptr<IRkBulkDevice> inner, Writer writer, std::string id)
        : m_inner(std::move(inner)), m_writer(std::move(writer)), m_id(std::move(id)) {}

    RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                     std::uint32_t& transferred) override {
        Exchange x(m_writer, "bulk-write");
        x.Arg("h", m_id);
        x.ArgNumber("timeout", timeoutMs);
        x.ArgRaw("data", EncodeSentData(block, m_writer->WholeData()));
        const RkSysError error = m_inner->Write(block, timeoutMs, transferred);
        x.ResultNumber("err", error);
        // Recorded beside the error, so a partial transfer can be seen. The "data" argument and
        // the cache still get the whole block, not just the first `transferred` bytes.
        x.ResultNumber("n", transferred);
        x.Done(block);
        return error;
    }

private:
    std::unique_ptr<IRkBulkDevice> m_inner;
    Writer m_writer;
    std::string m_id;
};

// Records the reports sent to a HID device. The two length queries go straight to the inner
// device, because OpenHidDevice has put their values into its own record.
class CRkRecordingHid final : public IRkHidDevice {
public:
    CRkRecordingHid(std::unique_ptr<IRkHidDevice> inner, Writer writer, std::string id)
        : m_inner(std::move(inner)), m_writer(std::move(writer)), m_id(std::move(id)) {}

    // The lengths were recorded when the device opened; they do not change.
    std::uint16_t GetOutputReportLength() const override {
        return m_inner->GetOutputReportLength();
    }
    std::uint16_t GetInputReportLength() const override { return m_inner->GetInputReportLength(); }

    RkSysError WriteReport(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override {
        Exchange x(m_writer, "hid-write");
        x.Arg("h", m_id);
        x.ArgNumber("timeout", timeoutMs);
        x.ArgRaw("data", EncodeSentData(report, m_writer->WholeData()));
        const RkSysError error = m_inner->WriteReport(report, timeoutMs);
        x.ResultNumber("err", error);
        x.Done(report);
        return error;
    }

private:
    std::unique_ptr<IRkHidDevice> m_inner;
    Writer m_writer;
    std::string m_id;
};

// Records vendor operations and the two name queries of an MTP device, and owns the inner device.
class CRkRecordingMtp final : public IRkMtpDevice {
public:
    CRkRecordingMtp(std::unique_ptr<IRkMtpDevice> inner, Writer writer, std::string id)
        : m_inner(std::move(inner)), m_writer(std::move(writer)), m_id(std::move(id)) {}

    std::string GetManufacturer() override {
        return Text("mtp-manufacturer", [&] { return m_inner->GetManufacturer(); });
    }
    std::string GetCanonicalName() override {
        return Text("mtp-name", [&] { return m_inner->GetCanonicalName(); });
    }
    RkSysError VendorOperation(std::uint16_t code, std::span<const std::uint32_t> params,
                               RkMtpResponse& response) override {
        Exchange x(m_writer, "mtp-op");
        x.Arg("h", m_id);
        x.ArgNumber("code", code);
        // The parameters go in one by one under the same key, in the order of the call. A reader
        // has to tell them apart by position: three parameters give three "p" arguments.
        for (const std::uint32_t p : params) {
            x.ArgNumber("p", p);
        }
        const RkSysError error = m_inner->VendorOperation(code, params, response);
        x.ResultNumber("err", error);
        // The response goes in through its own helper and not through Done, so its data does not
        // join the piece cache.
        PutMtpResponse(x.record.results, response);
        x.Done();
        return error;
    }

private:
    // For queries that answer with text and no error code, so their records have "r" and no "err".
    // The text is recorded first and then given to the caller unchanged.
    template <typename F>
    std::string Text(std::string_view op, F call) {
        Exchange x(m_writer, op);
        x.Arg("h", m_id);
        std::string text = call();
        x.Result("r", text);
        x.Done();
        return text;
    }

    std::unique_ptr<IRkMtpDevice> m_inner;
    Writer m_writer;
    std::string m_id;
};

// A subscription's token, kept beside the host's own.
class CRkRecordingToken final : public IRkHostToken {
public:
    // Holds the host's token for as long as the caller keeps this one. Destroying it destroys the
    // inner token, and the end of the subscription is not recorded.
    explicit CRkRecordingToken(std::unique_ptr<IRkHostToken> inner) : m_inner(std::move(inner)) {}

private:
    std::unique_ptr<IRkHostToken> m_inner;
};

// The session's exchanges, recorded.
class CRkRecordingSession final : public IRkHostSession {
public:
    // `inner` is borrowed from the recorded host and must outlive this object, unlike the devices,
    // which own what they wrap.
    CRkRecordingSession(IRkHostSession& inner, Writer writer)
        : m_inner(inner), m_writer(std::move(writer)) {}

    HostOsClass GetHostOsClass() override {
        Exchange x(m_writer, "os");
        const HostOsClass os = m_inner.GetHostOsClass();
        x.ResultNumber("r", static_cast<unsigned>(os));
        x.Done();
        return os;
    }

    bool IsUserAdmin() override {
        Exchange x(m_writer, "admin");
        const bool admin = m_inner.IsUserAdmin();
        x.ResultNumber("r", admin ? 1 : 0);
        x.Done();
        return admin;
    }

    std::unique_ptr<IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                      RkSysError& error) override {
        Exchange x(m_writer, "instance-lock");
        x.Arg("name", name);
        // The inner token is returned as it is, without a wrapper, so letting go of the lock
        // leaves no record. "held" tells whether there was a token, apart from what the error
        // says.
        auto token = m_inner.AcquireInstanceLock(name, error);
        x.ResultNumber("err", error);
        x.ResultNumber("held", token ? 1 : 0);
        x.Done();
        return token;
    }

    std::unique_ptr<IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const RkDeviceChange&)> onChange) override {
        Exchange x(m_writer, "subscribe");
        // The callback captures its own share of the writer and not `this`, so it does not depend
        // on this session object still being there when an event comes.
        Writer writer = m_writer;
        auto token = m_inner.SubscribeDeviceChanges(
            [writer, onChange = std::move(onChange)](const RkDeviceChange& change) {
                // An event is a record of its own, made on whatever thread the host calls from. It
                // is finished before `onChange` runs, so exchanges that the callback starts stand
                // after the event that caused them.
                Exchange event(writer, "event");
                event.Result("kind",
                             change.kind == RkDeviceChangeKind::kArrival ? "arrival" : "removal");
                event.ResultNumber("mask", change.driveMask);
                event.Done();
                onChange(change);
            });
        x.ResultNumber("held", token ? 1 : 0);
        // Written when the inner call has returned. An event that arrives during that call may
        // therefore stand before its "subscribe" record.
        x.Done();
        if (!token) {
            return nullptr;
        }
        return std::make_unique<CRkRecordingToken>(std::move(token));
    }

private:
    IRkHostSession& m_inner;
    Writer m_writer;
};

// The volumes' exchanges and the disks they open, recorded.
class CRkRecordingVolumes final : public IRkHostVolumes {
public:
    // Holds the inner facet by reference only. Disks opened through it share the writer and own
    // their inner handles, so they do not refer back to this object.
    CRkRecordingVolumes(IRkHostVolumes& inner, Writer writer)
        : m_inner(inner), m_writer(std::move(writer)) {}

    std::uint32_t GetLogicalDriveMask() override {
        Exchange x(m_writer, "drive-mask");
        const std::uint32_t mask = m_inner.GetLogicalDriveMask();
        x.ResultNumber("r", mask);
        x.Done();
        return mask;
    }

    bool IsRemovable(char letter) override {
        Exchange x(m_writer, "removable");
        x.Arg("l", Letter(letter));
        const bool removable = m_inner.IsRemovable(letter);
        x.ResultNumber("r", removable ? 1 : 0);
        x.Done();
        return removable;
    }

    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                             std::uint16_t productId) override {
        Exchange x(m_writer, "on-usb");
        x.Arg("l", Letter(letter));
        x.ArgNumber("vid", vendorId);
        x.ArgNumber("pid", productId);
        const bool on = m_inner.IsVolumeOnUsbDevice(letter, vendorId, productId);
        x.ResultNumber("r", on ? 1 : 0);
        x.Done();
        return on;
    }

    // The three ways to open a disk differ in the operation's name, the argument and the inner
    // call; WrapDisk does the rest. The lambda captures by reference, which holds because WrapDisk
    // runs it before it returns.
    RkSysError OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        return WrapDisk(
            "open-volume", "l", Letter(letter),
            [&](std::unique_ptr<IRkDiskHandle>& h) { return m_inner.OpenVolume(letter, h); },
            handle);
    }

    RkSysError OpenPhysicalDrive(std::uint32_t number,
                                 std::unique_ptr<IRkDiskHandle>& handle) override {
        return WrapDisk(
            "open-physical", "n", std::to_string(number),
            [&](std::unique_ptr<IRkDiskHandle>& h) { return m_inner.OpenPhysicalDrive(number, h); },
            handle);
    }

    RkSysError OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        return WrapDisk(
            "open-volume-disk", "l", Letter(letter),
            [&](std::unique_ptr<IRkDiskHandle>& h) { return m_inner.OpenVolumeDisk(letter, h); },
            handle);
    }

    std::string GetVolumeDeviceKey(char letter) override {
        Exchange x(m_writer, "device-key");
        x.Arg("l", Letter(letter));
        std::string key = m_inner.GetVolumeDeviceKey(letter);
        x.Result("r", key);
        x.Done();
        return key;
    }

private:
    // Opens into a local handle first, so the caller is given the recording disk and not the bare
    // one. The id appears as the result "id" here and as the argument "h" in that disk's own
    // records.
    RkSysError WrapDisk(std::string_view op, std::string_view argKey, std::string argValue,
                        const std::function<RkSysError(std::unique_ptr<IRkDiskHandle>&)>& open,
                        std::unique_ptr<IRkDiskHandle>& handle) {
        Exchange x(m_writer, op);
        x.Arg(argKey, argValue);
        std::unique_ptr<IRkDiskHandle> inner;
        const RkSysError error = open(inner);
        x.ResultNumber("err", error);
        // The handle decides, not the error code: without one, no id is used up.
        if (inner) {
            // NewId takes and releases the writer's mutex by itself, before Done takes it again
            // for the record.
            const std::string id = m_writer->NewId();
            x.Result("id", id);
            handle = std::make_unique<CRkRecordingDisk>(std::move(inner), m_writer, id);
        } else {
            // Clears whatever the caller had in `handle`, so a failed open does not leave an old
            // disk there.
            handle.reset();
        }
        x.Done();
        return error;
    }

    IRkHostVolumes& m_inner;
    Writer m_writer;
};

// The volume files' exchanges, recorded.
class CRkRecordingVolumeFiles final : public IRkVolumeFiles {
public:
    // Works on the files of a volume by drive letter. The inner facet is borrowed, as in the other
    // facets here.
    CRkRecordingVolumeFiles(IRkVolumeFiles& inner, Writer writer)
        : m_inner(inner), m_writer(std::move(writer)) {}

    RkSysError QueryVolume(char letter, RkVolumeInfo& info) override {
        Exchange x(m_writer, "query-volume");
        x.Arg("l", Letter(letter));
        const RkSysError error = m_inner.QueryVolume(letter, info);
        x.ResultNumber("err", error);
        // The volume's description is recorded even after an error, with whatever the inner call
        // left in it.
        PutVolumeInfo(x.record.results, info);
        x.Done();
        return error;
    }

    RkSysError ListFiles(char letter, std::string_view folder,
                         std::vector<RkFileEntry>& entries) override {
        Exchange x(m_writer, "list-files");
        x.Arg("l", Letter(letter));
        x.ArgPath("path", folder);
        const RkSysError error = m_inner.ListFiles(letter, folder, entries);
        x.ResultNumber("err", error);
        PutEntries(x.record.results, entries);
        x.Done();
        return error;
    }

    RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                              const std::string& hostPath) override {
        // Only the two paths and the outcome are recorded. The content of the copied file does not
        // pass through this call and so is not in the trace; the same holds for CopyToVolume.
        Exchange x(m_writer, "copy-from");
        x.Arg("l", Letter(letter));
        x.ArgPath("from", volumePath);
        x.ArgPath("to", hostPath);
        const RkSysError error = m_inner.CopyFromVolume(letter, volumePath, hostPath);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

    RkSysError CopyToVolume(char letter, const std::string& hostPath,
                            std::string_view volumePath) override {
        Exchange x(m_writer, "copy-to");
        x.Arg("l", Letter(letter));
        // "from" and "to" follow the direction of the copy: here the host path is the source, in
        // CopyFromVolume it is the target.
        x.ArgPath("from", hostPath);
        x.ArgPath("to", volumePath);
        const RkSysError error = m_inner.CopyToVolume(letter, hostPath, volumePath);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

    RkSysError MakeDirectory(char letter, std::string_view volumePath) override {
        Exchange x(m_writer, "mkdir");
        x.Arg("l", Letter(letter));
        x.ArgPath("path", volumePath);
        const RkSysError error = m_inner.MakeDirectory(letter, volumePath);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

    RkSysError DeleteFile(char letter, std::string_view volumePath) override {
        Exchange x(m_writer, "delete");
        x.Arg("l", Letter(letter));
        x.ArgPath("path", volumePath);
        const RkSysError error = m_inner.DeleteFile(letter, volumePath);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

private:
    IRkVolumeFiles& m_inner;
    Writer m_writer;
};

// The host files' exchanges, recorded.
class CRkRecordingFiles final : public IRkHostFiles {
public:
    // Records work on the host's own files. WriteHostFile and ReadHostFile have the content in
    // hand, so it goes into the trace as well; CreateHostFile passes straight through.
    CRkRecordingFiles(IRkHostFiles& inner, Writer writer)
        : m_inner(inner), m_writer(std::move(writer)) {}

    RkSysError GetProgramDataFolder(std::string& path) override {
        Exchange x(m_writer, "data-folder");
        const RkSysError error = m_inner.GetProgramDataFolder(path);
        x.ResultNumber("err", error);
        x.Result("path", path);
        x.Done();
        return error;
    }

    RkSysError ListHostFolder(const std::string& path, std::vector<RkFileEntry>& entries) override {
        Exchange x(m_writer, "list-host");
        x.ArgPath("path", path);
        const RkSysError error = m_inner.ListHostFolder(path, entries);
        x.ResultNumber("err", error);
        PutEntries(x.record.results, entries);
        x.Done();
        return error;
    }

    RkSysError MakeHostFolder(const std::string& path) override {
        Exchange x(m_writer, "mkdir-host");
        x.ArgPath("path", path);
        const RkSysError error = m_inner.MakeHostFolder(path);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

    RkSysError WriteHostFile(const std::string& path, std::span<const std::uint8_t> data) override {
        Exchange x(m_writer, "write-host");
        x.ArgPath("path", path);
        x.ArgRaw("data", EncodeSentData(data, m_writer->WholeData()));
        const RkSysError error = m_inner.WriteHostFile(path, data);
        x.ResultNumber("err", error);
        // Given to the cache like data sent to a device, so later returned data is encoded with
        // these bytes already in it.
        x.Done(data);
        return error;
    }

    RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                            std::vector<std::uint8_t>& data, std::uint64_t& fileSize) override {
        Exchange x(m_writer, "read-host");
        x.ArgPath("path", path);
        x.ArgNumber("max", maxBytes);
        const RkSysError error = m_inner.ReadHostFile(path, maxBytes, data, fileSize);
        x.ResultNumber("err", error);
        x.ResultNumber("size", fileSize);
        // Unlike ReadAt on a disk, the data is passed on whatever the error, as the inner call
        // left the vector.
        x.Done({}, data, "data");
        return error;
    }

    RkSysError QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) override {
        Exchange x(m_writer, "free-host");
        x.Arg("path", path);
        const RkSysError error = m_inner.QueryHostFreeBytes(path, freeBytes);
        x.ResultNumber("err", error);
        x.ResultNumber("free", freeBytes);
        x.Done();
        return error;
    }

    RkSysError RemoveHostPath(const std::string& path) override {
        Exchange x(m_writer, "remove-host");
        x.ArgPath("path", path);
        const RkSysError error = m_inner.RemoveHostPath(path);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

    RkSysError RenameHostPath(const std::string& from, const std::string& to) override {
        Exchange x(m_writer, "rename-host");
        x.ArgPath("from", from);
        x.ArgPath("to", to);
        const RkSysError error = m_inner.RenameHostPath(from, to);
        x.ResultNumber("err", error);
        x.Done();
        return error;
    }

    // A file the program writes for the user (the log) is no exchange with the player.
    RkSysError CreateHostFile(const std::string& path,
                              std::unique_ptr<IRkHostFile>& file) override {
        return m_inner.CreateHostFile(path, file);
    }

private:
    IRkHostFiles& m_inner;
    Writer m_writer;
};

// The USB exchanges and the devices they open, recorded.
class CRkRecordingUsb final : public IRkHostUsb {
public:
    // Records the USB queries and wraps the devices that are opened. The three openers follow the
    // same steps as WrapDisk, each with its own wrapper class.
    CRkRecordingUsb(IRkHostUsb& inner, Writer writer)
        : m_inner(inner), m_writer(std::move(writer)) {}

    bool IsMtpAvailable() override {
        Exchange x(m_writer, "mtp-available");
        const bool available = m_inner.IsMtpAvailable();
        x.ResultNumber("r", available ? 1 : 0);
        x.Done();
        return available;
    }

    std::vector<RkUsbDeviceInfo> ListUsbDevices() override {
        Exchange x(m_writer, "usb-list");
        std::vector<RkUsbDeviceInfo> devices = m_inner.ListUsbDevices();
        PutUsbDevices(x.record.results, devices);
        x.Done();
        return devices;
    }

    RkSysError OpenBulkDevice(const std::string& path,
                              std::unique_ptr<IRkBulkDevice>& device) override {
        Exchange x(m_writer, "open-bulk");
        x.Arg("path", path);
        std::unique_ptr<IRkBulkDevice> inner;
        const RkSysError error = m_inner.OpenBulkDevice(path, inner);
        x.ResultNumber("err", error);
        // Cleared before the inner handle is looked at, so a failed open leaves the caller with
        // null and not with an earlier device.
        device.reset();
        if (inner) {
            const std::string id = m_writer->NewId();
            x.Result("id", id);
            device = std::make_unique<CRkRecordingBulk>(std::move(inner), m_writer, id);
        }
        x.Done();
        return error;
    }

    RkSysError OpenHidDevice(const std::string& path,
                             std::unique_ptr<IRkHidDevice>& device) override {
        Exchange x(m_writer, "open-hid");
        x.Arg("path", path);
        std::unique_ptr<IRkHidDevice> inner;
        const RkSysError error = m_inner.OpenHidDevice(path, inner);
        x.ResultNumber("err", error);
        device.reset();
        if (inner) {
            const std::string id = m_writer->NewId();
            x.Result("id", id);
            // The lengths are recorded here, once, since the wrapper does not record its length
            // queries. They have to be read before the next statement moves `inner` away.
            x.ResultNumber("out", inner->GetOutputReportLength());
            x.ResultNumber("in", inner->GetInputReportLength());
            device = std::make_unique<CRkRecordingHid>(std::move(inner), m_writer, id);
        }
        x.Done();
        return error;
    }

    RkSysError OpenMtpDevice(const std::string& path,
                             std::unique_ptr<IRkMtpDevice>& device) override {
        Exchange x(m_writer, "open-mtp");
        x.Arg("path", path);
        std::unique_ptr<IRkMtpDevice> inner;
        const RkSysError error = m_inner.OpenMtpDevice(path, inner);
        x.ResultNumber("err", error);
        device.reset();
        if (inner) {
            const std::string id = m_writer->NewId();
            x.Result("id", id);
            // The wrapper takes over the inner device and a share of the writer, so it goes on
            // recording even when this facet is gone.
            device = std::make_unique<CRkRecordingMtp>(std::move(inner), m_writer, id);
        }
        x.Done();
        return error;
    }

private:
    IRkHostUsb& m_inner;
    Writer m_writer;
};

}  // namespace

// Starts out with the inner host's own facets, then puts the recording ones in their place once
// the trace file is open. If it cannot be opened, the host still works, and `error` says why
// nothing is recorded. `inner` must outlive this object, because the facets refer to it.
CRkRecordingHost::CRkRecordingHost(IRkHost& inner, const std::string& path,
                                   const RkTraceOptions& options, RkSysError& error)
    : CRkFacetHost(FacetsOf(inner)) {
    // Shared by the facets below and by the devices they open. The file is let go when the last of
    // them is destroyed, or earlier if the recording ends.
    auto writer = std::make_shared<CRkTraceWriter>(inner, path, options, error);
    if (error != kSysOk) {
        return;  // unrecorded: the inner host's own facets
    }
    // The clock is the inner host's own, so asking for the time leaves no record. The writer is
    // copied into each facet and not moved, because the order in which the arguments are evaluated
    // is not fixed.
    Own(inner.Clock(), std::make_unique<CRkRecordingSession>(inner.Session(), writer),
        std::make_unique<CRkRecordingVolumes>(inner.Volumes(), writer),
        std::make_unique<CRkRecordingVolumeFiles>(inner.VolumeFiles(), writer),
        std::make_unique<CRkRecordingFiles>(inner.Files(), writer),
        std::make_unique<CRkRecordingUsb>(inner.Usb(), writer));
}

// Drops the facets and their shares of the writer. A device that is still open keeps its share, so
// the trace may go on after this.
CRkRecordingHost::~CRkRecordingHost() = default;

}  // namespace rk::trace
