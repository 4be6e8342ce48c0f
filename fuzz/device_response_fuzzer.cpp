// Feeds arbitrary device answers to the command layer: each command the program reads from a
// player is sent through a transport whose replies (host failure, refusal with sense bytes of
// any length, or data of any length) come from the input, and every getter of the command is
// asked. Getters must answer within what arrived; a refusal with sense bytes has a sense text.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framework/byte_array.h"
#include "framework/error.h"
#include "framework/version_info.h"
#include "fuzz/fuzz_input.h"
#include "protocol/allocation_commands.h"
#include "protocol/drive_info.h"
#include "protocol/info_commands.h"
#include "protocol/media_info.h"
#include "protocol/scsi_commands.h"
#include "protocol/sector_commands.h"
#include "tests/support/fakes.h"
#include "tests/support/scripted_scsi.h"

namespace {

// One byte picks the kind of reply: remainder 1 is a refusal, 2 a host failure, and both 0 and 3
// give data, so data has twice the share of the others. For example, the bytes 05 03 70 00 05 make
// a refusal with three sense bytes. Reads past the end give 0, so an exhausted input yields a
// reply with empty data.
RkScriptedReply NextReply(CRkFuzzInput& input) {
    RkScriptedReply reply;
    switch (input.Byte() % 4) {
        case 1:
            // Status 2 is CHECK CONDITION, the SCSI status that announces sense data. The sense
            // length runs from 0 to 39 and shrinks further when the input ends, so empty and
            // cut-off sense both occur.
            reply.scsiStatus = 2;
            reply.sense = input.Bytes(input.Byte() % 40);
            break;
        case 2:
            reply.systemError = input.Byte();
            break;
        default:
            // The length is read low byte first and stays below 4096: the bytes 00 12 give 0x1200,
            // and 4608 % 4096 leaves 512 bytes of data.
            reply.dataIn = input.Bytes(input.U16() % 4096);
            break;
    }
    return reply;
}

// The casts are unchecked, so `which` must be the number MakeCommand built `command` from; a
// change to one switch needs the same change in the other, or a getter runs on the wrong class.
// `length` must likewise be the one MakeCommand returned, as it sizes the buffers. What the
// getters return is ignored: the aim is that they cope with a short, empty or failed answer.
void AskEverything(CRkDdiApi& command, std::uint8_t which, std::uint32_t length) {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    bool flag = false;
    CRkVersionInfo version;
    switch (which) {
        case 0: {
            std::array<std::uint8_t, kInquiryLength> inquiry{};
            static_cast<CRkScsiInquiry&>(command).GetInquiryData(&inquiry);
            break;
        }
        case 1:
            static_cast<CRkReadCapacity&>(command).GetLastBlockAddress(&u32);
            static_cast<CRkReadCapacity&>(command).GetBlockLength(&u32);
            break;
        case 2:
            static_cast<CRkGetProtocolVersion&>(command).GetMajor(&u8);
            static_cast<CRkGetProtocolVersion&>(command).GetMinor(&u8);
            break;
        case 3:
            static_cast<CRkGetChipMajorRevId&>(command).GetChipId(&u16);
            break;
        case 4:
            static_cast<CRkGetROMRevId&>(command).GetRomRevision(&u16);
            break;
        case 5:
            static_cast<CRkGetJanusStatus&>(command).GetStatus(&flag);
            break;
        case 6:
            static_cast<CRkGetDeviceProperties&>(command).GetValue(&u32);
            break;
        case 7:
            static_cast<CRkGetChipSerialNumber&>(command).GetSerialNumberSize(&u16);
            break;
        case 8: {
            // The buffer has the size the command asked for, 0 to 255 bytes, and not the size of
            // the reply, which may be shorter or longer.
            CRkByteArray serial(length);
            static_cast<CRkGetChipSerialNumber&>(command).GetSerialNumber(&serial);
            break;
        }
        case 9: {
            AllocationTable table;
            static_cast<CRkGetLogicalTable&>(command).GetTable(&table);
            break;
        }
        case 10: {
            auto& info = static_cast<CRkGetLogicalDriveInfo&>(command);
            info.GetSectorSize(&u32);
            info.GetSectorCount(&u64);
            info.GetComponentVersion(&version);
            info.GetProductVersion(&version);
            break;
        }
        case 11: {
            auto& info = static_cast<CRkGetLogicalMediaInfo&>(command);
            std::array<std::uint8_t, 8> nand{};
            info.GetMediaCapacity(&u64);
            info.GetMediaType(&u8);
            info.GetUpdateCapable(&flag);
            info.GetPageSize(&u32);
            info.GetNandManufacturerId(&u32);
            info.GetNandId(&nand);
            info.GetChipSelectCount(&u32);
            break;
        }
        case 12: {
            CRkByteArray out(length);
            static_cast<CRkReadLogicalDriveSector&>(command).GetData(&out);
            break;
        }
        default: {
            CRkByteArray out(length);
            static_cast<CRkRead&>(command).GetData(&out);
            break;
        }
    }
}

// Both parameter bytes are drawn for every command, even one that uses neither, so each round of
// the input has the same layout: selector, two parameters, reply. `length` stays 0 except for the
// commands whose getter fills a buffer of the requested size.
std::unique_ptr<CRkDdiApi> MakeCommand(CRkFuzzInput& input, std::uint8_t which,
                                       std::uint32_t& length) {
    const std::uint8_t a = input.Byte();
    const std::uint8_t b = input.Byte();
    length = 0;
    switch (which) {
        case 0:
            return std::make_unique<CRkScsiInquiry>();
        case 1:
            return std::make_unique<CRkReadCapacity>();
        case 2:
            return std::make_unique<CRkGetProtocolVersion>();
        case 3:
            return std::make_unique<CRkGetChipMajorRevId>();
        case 4:
            return std::make_unique<CRkGetROMRevId>();
        case 5:
            return std::make_unique<CRkGetJanusStatus>();
        case 6:
            return std::make_unique<CRkGetDeviceProperties>(a);
        case 7:
            return std::make_unique<CRkGetChipSerialNumber>(CRkGetChipSerialNumber::kSizeRequest);
        case 8:
            length = b;
            return std::make_unique<CRkGetChipSerialNumber>(CRkGetChipSerialNumber::kNumberRequest,
                                                            length);
        case 9:
            return std::make_unique<CRkGetLogicalTable>(static_cast<std::uint8_t>(a % 32));
        case 10:
            return std::make_unique<CRkGetLogicalDriveInfo>(a, b % 13, b);
        case 11:
            return std::make_unique<CRkGetLogicalMediaInfo>(a % 16, b);
        case 12:
            // The byte length has to agree with the sector count and size passed below: b = 11
            // gives 3 sectors and 1536 bytes. A multiple of 8 asks for no sectors at all.
            length = 512U * (b % 8);
            return std::make_unique<CRkReadLogicalDriveSector>(a, 512, a, b % 8);
        default:
            length = 512U * (b % 8);
            return std::make_unique<CRkRead>(a, static_cast<std::uint16_t>(b % 8), 512);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CRkFuzzInput input(std::span(data, size));
    CRkError error;
    CRkFakeResource resource;
    resource.deviceTexts[0x0102] = "a device error";
    RkDeviceContext context;
    context.pError = &error;
    context.pResource = &resource;
    // The transport reaches the error and resource objects through the context's pointers, so they
    // are declared first and destroyed after it. It serves all rounds, so whatever state one
    // command leaves in it meets the next.
    CRkScriptedScsi transport(context);
    // The replies queued and not yet taken, in the transport's order: a command refused before
    // it reaches the transport leaves its reply to the next one.
    std::deque<RkScriptedReply> queued;
    // The input is tested only at the start of a round; one that runs out midway is completed with
    // zeros. The limit of 16 bounds the time a long input can take.
    for (int i = 0; i < 16 && !input.Empty(); ++i) {
        const std::uint8_t which = input.Byte() % 14;
        std::uint32_t length = 0;
        std::unique_ptr<CRkDdiApi> command = MakeCommand(input, which, length);
        // The same reply goes into both queues, in the same order. The local copy is what later
        // tells which sense bytes a refusal carried.
        queued.push_back(NextReply(input));
        transport.Then(queued.back());
        const std::size_t sentBefore = transport.SentCount();
        const RkResult rc = transport.SendCommand(*command);
        std::optional<RkScriptedReply> answered;
        // The growth of the sent count tells how many replies this command used. If it goes from 3
        // to 5, two are removed and the second is kept as the final answer; if it does not grow,
        // `answered` stays empty and the check below is skipped.
        for (std::size_t n = sentBefore; n < transport.SentCount() && !queued.empty(); ++n) {
            answered = std::move(queued.front());
            queued.pop_front();
        }
        if (rc == RKERR_SCSI_COMMAND && answered) {
            // A refusal that brought sense bytes always has a text; one without has none.
            RkFuzzCheck(transport.GetSenseText().empty() == answered->sense.empty());
        }
        // This runs whatever `rc` was, so the getters are also asked on commands that failed or
        // were never sent.
        AskEverything(*command, which, length);
    }
    return 0;
}
