// The journal file as outside input: what is written reads back the same, and every kind of
// damage or foreign content is refused with a reason instead of giving a partial journal.
#include <gtest/gtest.h>

#include <string>

#include "engine/journal.h"

namespace {

// Each list has at least one entry, so a round trip passes through all the record kinds, and tests
// change single fields of this valid journal to get one fault at a time.
RkRunJournal Sample() {
    RkRunJournal j;
    j.serial = "ZS00A1B2C3D4";
    j.chipId = 0x4C21;
    j.options = 0x0103;
    j.phase = RkJournalPhase::kFormatted;
    j.before = {{2, 0, 0x0A, 0x3E00000}, {4, 2, 0x0C, 0x80000}};
    j.after = {{2, 0, 0x0A, 0x3C00000}};
    j.images = {{0x50, 0x40000, 0x0123456789ABCDEFULL}};
    // A path stands last on its line, after the two numbers, which is what lets it contain blanks.
    j.saved = {{"settings.bin", 0x80000, 0xFEDCBA9876543210ULL},
               {"HDS/DRM/LICENSE2.HDS", 700, 42},
               {"HDS/a name with blanks.hds", 1, 7}};
    return j;
}

// A failed encoding is reported but does not stop the test; the caller then gets whatever bytes
// there are.
std::string Text(const RkRunJournal& j) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(RkEncodeJournal(j, &bytes), RKERR_SUCCESS);
    return std::string(bytes.begin(), bytes.end());
}

// The text with its body changed and its closing digest made right again, so that only the
// decoder's own checks can refuse it.
std::string Resealed(std::string body) {
    // The digest covers the body alone, without the closing line that carries it.
    const std::uint64_t digest =
        RkDigest({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    char end[32];
    // The digest is always 16 lower-case digits with leading zeros, so the line takes 21
    // characters and fits the buffer.
    std::snprintf(end, sizeof end, "end %016llx\n", static_cast<unsigned long long>(digest));
    return body + end;
}

std::string Body(const std::string& text) {
    // Searches from the back, so an earlier "end " inside the body would not cut it short.
    return text.substr(0, text.rfind("end "));
}

RkResult Decode(const std::string& text, RkRunJournal* out, std::string* why) {
    // The decoder gets a view into the caller's text, not a copy, so the text has to live until
    // the call returns.
    return RkDecodeJournal({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out,
                           why);
}

}  // namespace

TEST(RunJournal, ReadsBackWhatWasWrittenForEveryPhase) {
    // The bounds are the lowest and highest phase values tried, both included; a phase added
    // beyond 9 needs the upper bound raised.
    for (int p = 1; p <= 9; ++p) {
        RkRunJournal j = Sample();
        j.phase = static_cast<RkJournalPhase>(p);
        RkRunJournal back;
        std::string why;
        ASSERT_EQ(Decode(Text(j), &back, &why), RKERR_SUCCESS) << why;
        EXPECT_EQ(back, j);
    }
    // With only a serial set, the lists are empty and the other fields keep their defaults, which
    // must also survive the round trip.
    RkRunJournal empty;
    empty.serial = "no-serial-number";
    RkRunJournal back;
    std::string why;
    ASSERT_EQ(Decode(Text(empty), &back, &why), RKERR_SUCCESS) << why;
    EXPECT_EQ(back, empty);
}

TEST(RunJournal, RefusesDamagedForeignAndUnsafeFilesAndKeepsTheOutputAsItWas) {
    const std::string good = Text(Sample());
    const std::string body = Body(good);
    std::string flipped = good;
    // One bit changes while the old closing digest stays, so the digest check is what refuses this
    // text.
    flipped[30] ^= 0x01;
    struct Case {
        const char* name;
        std::string text;
        const char* why;  // a part of the reason
    };
    // Entries passed through Resealed carry a correct digest and so reach the check they are named
    // after. The newer version keeps the body from its first line break on and changes only the
    // first line. The oversized text is one byte above the limit.
    const Case cases[] = {
        {"empty", "", "cut short"},
        {"cut", good.substr(0, good.size() / 2), "cut short"},
        {"no final line break", good.substr(0, good.size() - 1), "cut short"},
        {"one byte changed", flipped, "damaged"},
        {"another file", Resealed("hello 1\n"), "not an update journal"},
        {"newer version", Resealed("rkupdater-journal 2" + body.substr(body.find('\n'))),
         "version 2"},
        {"no identity", Resealed("rkupdater-journal 1\nphase saved\n"), "identity"},
        {"twice the phase", Resealed(body + "phase started\n"), "unexpected"},
        {"unknown phase",
         Resealed("rkupdater-journal 1\nserial A\nchip 0000\noptions 0000\nphase half\n"),
         "unknown phase"},
        {"upper-case number", Resealed(body + "image 5A 0000000000000001 0000000000000001\n"),
         "image"},
        {"short number", Resealed(body + "image 5a 1 0000000000000001\n"), "image"},
        {"path out of the folder", Resealed(body + "file 0000000000000001 0000000000000001 ../x\n"),
         "file"},
        {"absolute path", Resealed(body + "file 0000000000000001 0000000000000001 /etc/passwd\n"),
         "file"},
        {"empty path part", Resealed(body + "file 0000000000000001 0000000000000001 HDS//x\n"),
         "file"},
        {"serial with a slash",
         Resealed("rkupdater-journal 1\nserial ../B\nchip 0000\noptions 0000\nphase saved\n"),
         "serial"},
        {"long line",
         Resealed(body + "file 0000000000000001 0000000000000001 " + std::string(2000, 'a') + "\n"),
         "too long"},
        {"too large", std::string(RkRunJournal::kMaxBytes + 1, '\n'), "too large"},
    };
    for (const Case& c : cases) {
        // The output starts as a filled journal with a marker serial, so a decoder that wrote to
        // it before refusing would be noticed.
        RkRunJournal out = Sample();
        out.serial = "UNTOUCHED";
        std::string why;
        // All refusals share one result code; the reason text is what tells them apart.
        EXPECT_EQ(Decode(c.text, &out, &why), RKERR_FW_FILE_READ) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(out.serial, "UNTOUCHED") << c.name;
    }

    // More allocation entries than a table holds.
    std::string many = body;
    // These lines join the two "before" entries already in the body, which makes 23.
    for (int i = 0; i < 21; ++i) {
        many += "before 00 00 0a 0000000000000000\n";
    }
    RkRunJournal out;
    std::string why;
    EXPECT_EQ(Decode(Resealed(many), &out, &why), RKERR_FW_FILE_READ);
}

TEST(RunJournal, WritesNothingTheReaderWouldRefuse) {
    std::vector<std::uint8_t> bytes;
    // Besides leaving the folder, a path could break the format itself: the line break would start
    // a new record.
    for (const char* path : {"../x", "a\nb", "", "/abs", "a/./b"}) {
        RkRunJournal j = Sample();
        j.saved = {{path, 1, 1}};
        EXPECT_EQ(RkEncodeJournal(j, &bytes), RKERR_INVALID_REQUEST) << path;
    }
    RkRunJournal j = Sample();
    // A blank is refused in the serial although a saved file's path may contain one.
    j.serial = "A B";
    EXPECT_EQ(RkEncodeJournal(j, &bytes), RKERR_INVALID_REQUEST);
    // The same buffer went through all six refused calls, so this shows that none of them left
    // partial output.
    EXPECT_TRUE(bytes.empty());
}
