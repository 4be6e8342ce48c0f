// The message boxes as data and arithmetic, free of any toolkit: the four kinds with their
// captions, icons and buttons, the measuring of a message and its details line by line, and the
// placing of the details box's controls. A view brings the pixels: the Qt window passes its font
// metrics, the terminal a character count.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CRkResource;

// What a box is for. A plain integer, as the callers pass it on; 1 is not used.
using RkMessageKind = int;
inline constexpr RkMessageKind kMsgError = 0;
inline constexpr RkMessageKind kMsgInformation = 2;
inline constexpr RkMessageKind kMsgWarning = 3;
inline constexpr RkMessageKind kMsgOption = 4;

// Answers of a box (the ids of the buttons that give them). Esc answers OK.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

enum class RkBoxIcon { kNone, kError, kInformation, kWarning, kQuestion };

// The buttons of a box, by control id.
enum class RkBoxButton : int {
    kOk = 1,
    kYes = 6,
    kNo = 7,
    kHideDetails = 1008,  // "Details «", in the place of kShowDetails
    kShowDetails = 1009,  // "Details »"
};

struct RkMessageKindInfo {
    int captionId;         // string id of the caption; 0 for an empty caption
    RkBoxIcon boxIcon;     // icon of the plain box (no details)
    RkBoxIcon detailIcon;  // icon of the box with a details section
    bool yesNo;            // Yes and No in place of OK
};

// The kind's row of the table; an unlisted kind has no caption, no icon in the plain box, the
// error icon in the details box, and OK.
RkMessageKindInfo RkGetMessageKindInfo(RkMessageKind kind);
// The kind's caption in the user's language (display flavour); empty for an unlisted kind or
// a caption that cannot be loaded (the catalogue then shows its own notice).
std::string RkMessageCaption(RkMessageKind kind, CRkResource& resource);
// The row of buttons of the details box, left to right: Yes, No or OK, then "Details »" when
// there are details ("Details «" takes the place of "Details »" when expanded).
std::vector<RkBoxButton> RkMessageButtonRow(RkMessageKind kind, bool hasDetails);

// ---- measuring ------------------------------------------------------------------------------

struct RkTextSize {
    int width = 0;
    int height = 0;
};

// How a view measures text: the size of a text without tabs and line breaks, and the width of
// one tab character.
struct RkTextMetrics {
    std::function<RkTextSize(std::string_view)> measure;
    int tabWidth = 0;
};

// One line of a text, its tabs taken out. The line keeps its line feed; each tab's position is
// its index in the line before the tabs were taken out.
struct RkTextLine {
    std::string text;
    std::vector<int> tabPositions;
};

struct RkTextBlock {
    std::vector<RkTextLine> lines;
    RkTextSize size;
};

// Pixels a wrapped line gives up besides the icon's indent.
inline constexpr int kWrapMargin = 45;

// 1 plus the line feeds that are not the text's last character; an empty text has 1.
int RkCountLines(std::string_view text);
// The lines of a text, each closed by its line feed or by the end of the text; an empty text
// gives one empty line.
std::vector<RkTextLine> RkSplitLines(std::string_view text);
// A line's size: its text (without its line break) plus one tab width per tab. A line wider
// than three fifths of the screen wraps to that width less `indent` and the margin, and is as
// many lines high as it then needs.
RkTextSize RkMeasureLine(const RkTextLine& line, const RkTextMetrics& metrics, int screenWidth,
                         int indent);
// A whole text: the widest line, and the line heights added up.
RkTextBlock RkMeasureText(std::string_view text, const RkTextMetrics& metrics, int screenWidth,
                          int indent);

// Breaks one line of text (no line feeds) into rows no wider than `maxWidth` as `width`
// measures them: at blanks where it can, inside a word (never inside a UTF-8 character) where a
// word alone is too wide. Every row holds at least one character; an empty text gives one
// empty row.
std::vector<std::string> RkWrapLine(std::string_view text,
                                    const std::function<int(std::string_view)>& width,
                                    int maxWidth);

// ---- placing the details box ----------------------------------------------------------------

struct RkRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct RkMessageBoxInput {
    RkMessageKind kind = kMsgError;
    bool hasDetails = false;
    RkTextSize icon;     // the icon control's size
    RkTextSize button;   // every button has this size
    int lineHeight = 0;  // height of "W" in the box's font
    RkTextSize message;  // measured message (indent: the icon's width)
    RkTextSize details;  // measured details (indent 0)
};

struct RkPlacedButton {
    RkBoxButton id;
    RkRect rect;
};

// Positions in the box's client area, in pixels.
struct RkMessageBoxLayout {
    RkRect icon;
    RkRect message;
    RkRect details;
    RkRect separator;
    std::vector<RkPlacedButton>
        buttons;  // the visible row; kHideDetails shares kShowDetails' place
    int width = 0;
    int collapsedHeight = 0;  // down to the separator: the details section starts hidden
    int expandedHeight = 0;   // 15 pixels below the details text
};

inline constexpr int kBoxMargin = 15;
inline constexpr int kButtonGap = 4;

RkMessageBoxLayout RkLayOutMessageBox(const RkMessageBoxInput& in);
