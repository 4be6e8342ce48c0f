/*
 * Works out what a message box shows and where its parts go. RkMeasureText splits a text with
 * RkSplitLines, sizes each line with RkMeasureLine and adds the heights up; sizes of that sort are
 * the input of RkLayOutMessageBox, which takes its buttons from RkMessageButtonRow. RkWrapLine
 * stands apart from this path: it produces the rows themselves, whereas RkMeasureLine only
 * computes how many there are by dividing widths.
 */
#include "ui/presenter/message_box.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "framework/resource.h"

namespace {

constexpr int kIdCaptionError = 4017;
constexpr int kIdCaptionWarning = 4018;
constexpr int kIdCaptionInformation = 4019;
constexpr int kIdCaptionOption = 4020;

// Sums are made in 64 bits and narrowed here, so 3,000,000,000 becomes 2,147,483,647 and not a
// negative size.
int Saturate(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// The line without its line break: a line feed or carriage return has no width of its own.
std::string_view VisiblePart(std::string_view line) {
    // Loops so that both characters of a "\r\n" ending go.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// Length of the UTF-8 character that starts at `pos` (1 for a stray continuation byte).
std::size_t CharLength(std::string_view text, std::size_t pos) {
    // Plain char may be signed; without the cast a lead byte such as 0xE2 would be negative and
    // fail every comparison below.
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t n = 1;
    if (lead >= 0xF0) {
        n = 4;
    } else if (lead >= 0xE0) {
        n = 3;
    } else if (lead >= 0xC0) {
        n = 2;
    }
    // A character cut off by the end of the text counts only the bytes that are there, which keeps
    // callers within the view. `pos` must be below the text's size.
    return std::min(n, text.size() - pos);
}

}  // namespace

RkMessageKindInfo RkGetMessageKindInfo(RkMessageKind kind) {
    switch (kind) {
        case kMsgError:
            return {kIdCaptionError, RkBoxIcon::kError, RkBoxIcon::kError, false};
        case kMsgInformation:
            return {kIdCaptionInformation, RkBoxIcon::kInformation, RkBoxIcon::kInformation, false};
        case kMsgWarning:
            return {kIdCaptionWarning, RkBoxIcon::kWarning, RkBoxIcon::kWarning, false};
        case kMsgOption:
            return {kIdCaptionOption, RkBoxIcon::kQuestion, RkBoxIcon::kQuestion, true};
        default:
            return {0, RkBoxIcon::kNone, RkBoxIcon::kError, false};
    }
}

std::string RkMessageCaption(RkMessageKind kind, CRkResource& resource) {
    const RkMessageKindInfo info = RkGetMessageKindInfo(kind);
    std::string caption;
    if (info.captionId != 0 &&
        resource.LoadText(info.captionId, &caption, kTextDisplay) != RKERR_SUCCESS) {
        // Whatever a failed load left behind must not appear as the caption.
        caption.clear();
    }
    return caption;
}

std::vector<RkBoxButton> RkMessageButtonRow(RkMessageKind kind, bool hasDetails) {
    std::vector<RkBoxButton> row;
    if (RkGetMessageKindInfo(kind).yesNo) {
        row = {RkBoxButton::kYes, RkBoxButton::kNo};
    } else {
        row = {RkBoxButton::kOk};
    }
    if (hasDetails) {
        row.push_back(RkBoxButton::kShowDetails);
    }
    return row;
}

int RkCountLines(std::string_view text) {
    int lines = 1;
    // Written as i + 1 < size because size - 1 would wrap round for an empty text. "a\n" counts 1
    // line, "a\nb" counts 2.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lines;
        }
    }
    return lines;
}

std::vector<RkTextLine> RkSplitLines(std::string_view text) {
    std::vector<RkTextLine> lines;
    lines.reserve(static_cast<std::size_t>(RkCountLines(text)));
    RkTextLine current;
    int position = 0;  // index in the line before its tabs were taken out
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\t') {
            // For "a\tb\tc\n" the positions are 1 and 3 and the text is "abc\n"; `position` also
            // moves on for the tabs themselves.
            current.tabPositions.push_back(position);
        } else {
            current.text.push_back(c);
        }
        ++position;
        // A line feed that is also the last character meets both conditions but closes one line
        // only, so no empty line follows it. This keeps the result in step with RkCountLines.
        if (c == '\n' || i + 1 == text.size()) {
            lines.push_back(std::move(current));
            // A moved-from line has no dependable content, so it is replaced before the next
            // character goes in.
            current = RkTextLine{};
            position = 0;
        }
    }
    if (lines.empty()) {
        lines.emplace_back();
    }
    return lines;
}

RkTextSize RkMeasureLine(const RkTextLine& line, const RkTextMetrics& metrics, int screenWidth,
                         int indent) {
    RkTextSize size = metrics.measure(VisiblePart(line.text));
    std::int64_t width = static_cast<std::int64_t>(size.width) +
                         static_cast<std::int64_t>(line.tabPositions.size()) * metrics.tabWidth;
    std::int64_t height = size.height;

    // Dividing first avoids overflow and rounds down: a width of 1024 gives 204 * 3 = 612.
    const int limit = (screenWidth / 5) * 3;
    if (width > limit) {
        // A screen too narrow for the margins still wraps to at least one pixel per row.
        const std::int64_t wrap =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(limit) - (indent + kWrapMargin));
        const std::int64_t rows = (width + wrap - 1) / wrap;
        height *= rows;
        width = wrap;
    }
    return {Saturate(width), Saturate(height)};
}

RkTextBlock RkMeasureText(std::string_view text, const RkTextMetrics& metrics, int screenWidth,
                          int indent) {
    RkTextBlock block;
    block.lines = RkSplitLines(text);
    std::int64_t height = 0;
    int width = 0;
    for (const RkTextLine& line : block.lines) {
        const RkTextSize size = RkMeasureLine(line, metrics, screenWidth, indent);
        width = std::max(width, size.width);
        height += size.height;
    }
    block.size = {width, Saturate(height)};
    return block;
}

// Fills each row greedily. With a width of 1 per character and maxWidth 5, "ab cd efghijk" gives
// "ab cd", "efghi" and "jk".
std::vector<std::string> RkWrapLine(std::string_view text,
                                    const std::function<int(std::string_view)>& width,
                                    int maxWidth) {
    std::vector<std::string> rows;
    std::string row;
    auto flush = [&] {
        if (!row.empty()) {
            rows.push_back(std::move(row));
            row.clear();
        }
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Blanks are skipped here and one is put back when words are joined, so runs of blanks
        // shrink to one and those at either end vanish.
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        std::string_view word = text.substr(pos, end - pos);
        pos = end;

        if (!row.empty()) {
            // The joined row is measured as a whole, since the width of a text need not be the sum
            // of its parts.
            std::string joined = row + " ";
            joined.append(word);
            if (width(joined) <= maxWidth) {
                row = std::move(joined);
                continue;
            }
            flush();
        }
        // The word starts a row; a word wider than a row is cut between characters.
        while (!word.empty()) {
            if (width(word) <= maxWidth) {
                // The row stays open, so the next word can still join the tail of a word that was
                // cut.
                row.assign(word);
                break;
            }
            // The first character is taken unmeasured. Without that, a maxWidth narrower than one
            // character would cut nothing and the loop would not end.
            std::size_t cut = CharLength(word, 0);
            while (cut < word.size()) {
                const std::size_t next = cut + CharLength(word, cut);
                if (width(word.substr(0, next)) > maxWidth) {
                    break;
                }
                cut = next;
            }
            rows.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
        }
    }
    flush();
    if (rows.empty()) {
        rows.emplace_back();
    }
    return rows;
}

RkMessageBoxLayout RkLayOutMessageBox(const RkMessageBoxInput& in) {
    RkMessageBoxLayout out;
    out.icon = {kBoxMargin, kBoxMargin, kBoxMargin + in.icon.width, kBoxMargin + in.icon.height};

    const int messageX = out.icon.right + kBoxMargin;
    int messageY = kBoxMargin;
    // With an icon 32 high and a line of 16, the message starts at 16 - 8 + 15 = 23, which centres
    // it on the icon.
    if (in.message.height == in.lineHeight) {
        // A single line sits level with the icon's middle.
        messageY = in.icon.height / 2 - in.lineHeight / 2 + kBoxMargin;
    }
    out.message = {messageX, messageY, messageX + in.message.width, messageY + in.message.height};

    const int top = std::max(out.icon.bottom, out.message.bottom);
    const int buttonHeight = in.button.height;

    // The offsets 46 and 30 leave 15 pixels between buttons and separator, and 15 between the
    // separator's lower edge and the details. With top 47 and button height 24, the buttons end at
    // 86, the separator spans 101 to 102 and the details start at 117.
    const int detailsY = buttonHeight + top + 46;
    out.details = {kBoxMargin, detailsY, kBoxMargin + in.details.width,
                   detailsY + in.details.height};

    // The details count towards the width even while they are hidden, so expanding the box changes
    // only its height.
    const int textRight = std::max(out.message.right + kBoxMargin, out.details.right + kBoxMargin);
    const int separatorY = buttonHeight + top + 30;
    out.separator = {0, separatorY, textRight, separatorY + 1};

    const std::vector<RkBoxButton> row = RkMessageButtonRow(in.kind, in.hasDetails);
    const int count = static_cast<int>(row.size());
    const int rowWidth = count * (in.button.width + kButtonGap);
    const int box = std::max(rowWidth + 26, textRight);
    // rowWidth includes a gap after the last button, which is added back before halving. Two
    // buttons of 80 give 168; in a box of 300 they start at 68 and end at 232, leaving 68 on both
    // sides. When the row itself sets the box width, the 26 above leaves 15 on each side.
    int x = (box - rowWidth + kButtonGap) / 2;
    const int y = top + kBoxMargin;
    for (RkBoxButton id : row) {
        out.buttons.push_back({id, {x, y, x + in.button.width, y + in.button.height}});
        x += in.button.width + kButtonGap;
    }

    out.width = box;
    out.collapsedHeight = out.separator.bottom;
    out.expandedHeight = out.details.bottom + kBoxMargin;
    return out;
}
