// Drives rkupdater.exe's window from outside, by window messages, as a user's clicks and eyes
// would: starts the program, finds its dialog by caption and the controls by id, presses
// buttons (BM_CLICK), answers the questions in their message boxes, reads the status text, the
// check boxes and the bars (PBM_GETPOS), takes pictures of the window as PNG, and checks the
// program's exit code.
//   rk_win32_drive SCENARIO --caption TEXT [--option-caption TEXT] [--picture FILE.png]
//                  [--filled ID] [--about-caption TEXT] -- UPDATER.EXE ARGS...
// Scenarios:
//   interactive  the standard layout: Ready after the search, the Format box's question answered
//                No (the box unchecks) and Yes (it stays checked), Start pressed, the bars and
//                the warning followed to "Complete", Close pressed, exit code 0
//   autoall      a whole update started, answered and closed by the program itself; exit code 0
//   idle         Ready after the search (Start's text printed, and a control the search fills
//                checked with --filled ID), a picture, the About box from the window menu (with
//                --about-caption), a device change (Start off, then Ready again), a second
//                start of the program (it ends with 0 and brings the minimised window back),
//                Close pressed, exit code 0
// Prints what it saw; "FAIL: ..." and exit code 1 when a check does not hold.
#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <dbt.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kStart = 1012;
constexpr int kClose = 1;
constexpr int kStatus = 1013;
constexpr int kActivityBar = 1011;
constexpr int kTaskBar = 1014;
constexpr int kFormat = 1008;
constexpr int kWarning = 1057;
constexpr int kCurrentVersion = 1015;
constexpr int kUpgradeVersion = 1016;
constexpr DWORD kMessageWaitMs = 5000;

struct Failure {
    std::string what;
};

[[noreturn]] void Fail(const std::string& what) {
    throw Failure{what};
}

std::string Utf8(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::wstring Wide(const std::string& s) {
    if (s.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A message to a window of the program; the program's UI thread answers while it pumps.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (::SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, kMessageWaitMs,
                              &result) == 0) {
        Fail("no answer to message " + std::to_string(message));
    }
    return static_cast<LRESULT>(result);
}

std::string TextOf(HWND hwnd) {
    wchar_t buffer[512] = {};
    DWORD_PTR got = 0;
    if (::SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL,
                              kMessageWaitMs, &got) == 0) {
        Fail("no answer to WM_GETTEXT");
    }
    return Utf8(std::wstring(buffer, static_cast<std::size_t>(got)));
}

struct Program {
    PROCESS_INFORMATION info{};
    DWORD pid = 0;
};

Program Launch(const std::vector<std::string>& args) {
    std::wstring line;
    for (const std::string& a : args) {
        if (!line.empty()) {
            line += L' ';
        }
        line += L'"' + Wide(a) + L'"';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    Program p;
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &p.info) == 0) {
        Fail("cannot start " + args.front());
    }
    p.pid = p.info.dwProcessId;
    return p;
}

struct Search {
    DWORD pid;
    std::wstring caption;
    HWND except;
    HWND found;
};

BOOL CALLBACK FindProc(HWND hwnd, LPARAM raw) {
    auto& s = *reinterpret_cast<Search*>(raw);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[32] = {};
    ::GetClassNameW(hwnd, cls, 32);
    if (pid != s.pid || hwnd == s.except || std::wcscmp(cls, L"#32770") != 0 ||
        ::IsWindowVisible(hwnd) == 0) {
        return TRUE;
    }
    wchar_t caption[256] = {};
    ::GetWindowTextW(hwnd, caption, 256);
    if (s.caption == caption) {
        s.found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The program's dialog with this caption, once it shows.
HWND WaitForDialog(const Program& p, const std::string& caption, HWND except, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        Search s{p.pid, Wide(caption), except, nullptr};
        ::EnumWindows(FindProc, reinterpret_cast<LPARAM>(&s));
        if (s.found != nullptr) {
            return s.found;
        }
        if (::WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0) {
            Fail("the program ended before it showed \"" + caption + "\"");
        }
        Sleep(50);
    }
    Fail("no window \"" + caption + "\" within " + std::to_string(ms) + " ms");
}

HWND Control(HWND dialog, int id) {
    HWND c = ::GetDlgItem(dialog, id);
    if (c == nullptr) {
        Fail("the dialog has no control " + std::to_string(id));
    }
    return c;
}

void Click(HWND dialog, int id) {
    // Posted: the program may answer the click with a box of its own, whose loop runs until the
    // box is answered.
    if (::PostMessageW(Control(dialog, id), BM_CLICK, 0, 0) == 0) {
        Fail("cannot click " + std::to_string(id));
    }
}

template <class Pred>
void WaitFor(const std::string& what, int ms, Pred pred) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (pred()) {
            return;
        }
        Sleep(20);
    }
    Fail("timed out waiting for " + what);
}

bool Enabled(HWND dialog, int id) {
    return ::IsWindowEnabled(Control(dialog, id)) != 0;
}

std::string Status(HWND dialog) {
    return TextOf(Control(dialog, kStatus));
}

int BarPos(HWND dialog, int id) {
    return static_cast<int>(Send(Control(dialog, id), PBM_GETPOS));
}

int BarHigh(HWND dialog, int id) {
    return static_cast<int>(Send(Control(dialog, id), PBM_GETRANGE, FALSE, 0));
}

bool Checked(HWND dialog, int id) {
    return Send(Control(dialog, id), BM_GETCHECK) == BST_CHECKED;
}

void WaitForReady(HWND dialog) {
    WaitFor("Start to be enabled after the search", 60000, [&] { return Enabled(dialog, kStart); });
    const std::string status = Status(dialog);
    std::printf("ready: status \"%s\", current %s, upgrade %s\n", status.c_str(),
                TextOf(Control(dialog, kCurrentVersion)).c_str(),
                TextOf(Control(dialog, kUpgradeVersion)).c_str());
}

DWORD WaitForExit(const Program& p, int ms) {
    if (::WaitForSingleObject(p.info.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
        ::TerminateProcess(p.info.hProcess, 99);
        Fail("the program did not end within " + std::to_string(ms) + " ms");
    }
    DWORD code = 0;
    ::GetExitCodeProcess(p.info.hProcess, &code);
    return code;
}

void ExpectExitZero(const Program& p, int ms) {
    const DWORD code = WaitForExit(p, ms);
    std::printf("exit code %lu\n", static_cast<unsigned long>(code));
    if (code != 0) {
        Fail("exit code " + std::to_string(code) + ", wanted 0");
    }
}

// Answers the question box of the program with `button` (IDYES, IDNO); returns its text.
std::string Answer(const Program& p, HWND dialog, const std::string& caption, int button) {
    HWND box = WaitForDialog(p, caption, dialog, 10000);
    std::string text;
    // The system box's message is its one static text without a fixed id: take the longest.
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[32] = {};
        ::GetClassNameW(child, cls, 32);
        if (std::wcscmp(cls, L"Static") == 0) {
            const std::string t = TextOf(child);
            if (t.size() > text.size()) {
                text = t;
            }
        }
    }
    HWND target = ::GetDlgItem(box, button);
    if (target == nullptr) {
        Fail("the question has no button " + std::to_string(button));
    }
    ::PostMessageW(target, BM_CLICK, 0, 0);
    WaitFor("the question box to close", 10000, [&] { return ::IsWindow(box) == 0; });
    return text;
}

// ---- pictures -----------------------------------------------------------------------------------

std::uint32_t Crc(const std::string& data) {
    static std::uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        made = true;
    }
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : data) {
        c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

void PutBe32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

void Chunk(std::string& png, const char* type, const std::string& body) {
    PutBe32(png, static_cast<std::uint32_t>(body.size()));
    const std::string typed = std::string(type, 4) + body;
    png += typed;
    PutBe32(png, Crc(typed));
}

// RGB rows as a PNG, the image data in stored (uncompressed) deflate blocks.
std::string Png(int width, int height, const std::string& rgbRows) {
    std::string raw;
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        raw.append(rgbRows, static_cast<std::size_t>(y) * row, row);
    }
    std::string z = "\x78\x01";
    std::uint32_t a = 1, b = 0;
    for (const char ch : raw) {
        a = (a + static_cast<std::uint8_t>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? '\x01' : '\x00');
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        if (raw.empty()) {
            break;
        }
    }
    PutBe32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBe32(header, static_cast<std::uint32_t>(width));
    PutBe32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    return png;
}

// The window as the screen shows it, written as PNG. Fails on a picture of one colour only.
void Picture(HWND dialog, const std::string& path) {
    ::SetForegroundWindow(dialog);
    ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    RECT r{};
    ::GetWindowRect(dialog, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w <= 0 || h <= 0) {
        Fail("the window has no size");
    }
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // rows from the top
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    ::GdiFlush();
    std::string rgb;
    rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    const auto* px = static_cast<const std::uint8_t*>(bits);
    bool varied = false;
    for (int i = 0; i < w * h; ++i) {
        rgb.push_back(static_cast<char>(px[i * 4 + 2]));
        rgb.push_back(static_cast<char>(px[i * 4 + 1]));
        rgb.push_back(static_cast<char>(px[i * 4]));
        varied = varied || std::memcmp(px + i * 4, px, 3) != 0;
    }
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    if (!varied) {
        Fail("the picture of the window is of one colour");
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Png(w, h, rgb);
    if (!out) {
        Fail("cannot write " + path);
    }
    std::printf("picture: %s (%dx%d)\n", path.c_str(), w, h);
}

// ---- scenarios ----------------------------------------------------------------------------------

struct Options {
    std::string scenario;
    std::string caption;
    std::string optionCaption = "Option";
    std::string picture;
    int filled = 0;            // a control whose text the search fills (0: none)
    std::string aboutCaption;  // opened from the window menu when given
    std::vector<std::string> program;
};

int Interactive(const Options& o) {
    Program p = Launch(o.program);
    HWND dialog = WaitForDialog(p, o.caption, nullptr, 30000);
    for (const int id : {kStart, kClose, kStatus, kActivityBar, kTaskBar, kFormat, kWarning}) {
        Control(dialog, id);
    }
    WaitForReady(dialog);
    if (Status(dialog) != "Ready") {
        Fail("status after the search: \"" + Status(dialog) + "\", wanted Ready");
    }
    if (!o.picture.empty()) {
        Picture(dialog, o.picture);
    }
    // Checking Format asks first; No takes the check back, Yes keeps it.
    Click(dialog, kFormat);
    std::string asked = Answer(p, dialog, o.optionCaption, IDNO);
    std::printf("asked: %s\n", asked.c_str());
    if (asked.find("erase all files") == std::string::npos) {
        Fail("the Format question reads \"" + asked + "\"");
    }
    WaitFor("Format to be unchecked after No", 5000, [&] { return !Checked(dialog, kFormat); });
    Click(dialog, kFormat);
    Answer(p, dialog, o.optionCaption, IDYES);
    WaitFor("Format to stay checked after Yes", 5000, [&] { return Checked(dialog, kFormat); });
    Click(dialog, kFormat);  // unchecking asks nothing
    WaitFor("Format to be unchecked", 5000, [&] { return !Checked(dialog, kFormat); });

    Click(dialog, kStart);
    // The run may ask whether the data area's files may go (a new player needs its media
    // allocated): answered Yes.
    int highestTask = 0;
    bool warned = false;
    bool closeOffDuringRun = false;
    std::vector<std::string> statuses;
    WaitFor("the run to end with Complete", 120000, [&] {
        const std::string s = Status(dialog);
        if (statuses.empty() || statuses.back() != s) {
            statuses.push_back(s);
        }
        if (s == "Complete") {
            return true;
        }
        Search q{p.pid, Wide(o.optionCaption), dialog, nullptr};
        ::EnumWindows(FindProc, reinterpret_cast<LPARAM>(&q));
        if (q.found != nullptr) {
            std::printf("asked during the run: %s\n",
                        Answer(p, dialog, o.optionCaption, IDYES).c_str());
        }
        highestTask = std::max(highestTask, BarPos(dialog, kTaskBar));
        if (::IsWindowVisible(Control(dialog, kWarning)) != 0) {
            warned = true;
            closeOffDuringRun = closeOffDuringRun || !Enabled(dialog, kClose);
        }
        return false;
    });
    std::printf("statuses:");
    for (const std::string& s : statuses) {
        std::printf(" [%s]", s.c_str());
    }
    std::printf("\ntask bar: highest %d seen during the run, %d of %d at the end\n", highestTask,
                BarPos(dialog, kTaskBar), BarHigh(dialog, kTaskBar));
    if (statuses.size() < 3) {
        Fail("the status text showed too few of the run's tasks");
    }
    if (highestTask <= 0 || BarPos(dialog, kTaskBar) != BarHigh(dialog, kTaskBar)) {
        Fail("the task bar did not move during the run or is not full at its end");
    }
    if (!warned || !closeOffDuringRun) {
        Fail("the warning was not shown, or Close was enabled, while the run went on");
    }
    WaitFor("Close to be enabled after the run", 10000, [&] { return Enabled(dialog, kClose); });
    if (Enabled(dialog, kStart)) {
        Fail("Start is enabled again after a finished run");
    }
    Click(dialog, kClose);
    ExpectExitZero(p, 30000);
    return 0;
}

int AutoAll(const Options& o) {
    Program p = Launch(o.program);
    WaitForDialog(p, o.caption, nullptr, 30000);
    // The program presses Start, answers for the user and closes the window itself.
    ExpectExitZero(p, 120000);
    return 0;
}

int Idle(const Options& o) {
    Program p = Launch(o.program);
    HWND dialog = WaitForDialog(p, o.caption, nullptr, 30000);
    WaitForReady(dialog);
    // Printed for the caller to compare: arguments in other scripts than Latin come through
    // Wine's command line only where the Linux locale is installed.
    std::printf("start button: \"%s\"\n", TextOf(Control(dialog, kStart)).c_str());
    if (o.filled != 0 && TextOf(Control(dialog, o.filled)).empty()) {
        Fail("control " + std::to_string(o.filled) + " is empty after the search");
    }
    if (!o.picture.empty()) {
        Picture(dialog, o.picture);
    }
    if (!o.aboutCaption.empty()) {
        // The window menu's About entry opens the box beside the window, which stays usable.
        ::PostMessageW(dialog, WM_SYSCOMMAND, 0x0010, 0);
        HWND about = WaitForDialog(p, o.aboutCaption, dialog, 10000);
        const std::string product = TextOf(Control(about, 1007));
        const std::string version = TextOf(Control(about, 1016));
        std::printf("about: %s, %s\n", product.c_str(), version.c_str());
        if (product.empty() || version.empty()) {
            Fail("the About box lacks the product or the version");
        }
        Status(dialog);  // the main window answers while the box is open
        Click(about, IDOK);
        WaitFor("the About box to close", 10000, [&] { return ::IsWindow(about) == 0; });
    }
    // The system's devices changed: the dialog searches again and comes back to Ready. Start is
    // enabled a moment before the search that enabled it has ended, and a change that comes
    // while a search runs is ignored by design: told again until one counts.
    WaitFor("a device change to start a search", 10000, [&] {
        Send(dialog, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        if (!Enabled(dialog, kStart)) {
            return true;
        }
        Sleep(200);
        return false;
    });
    WaitForReady(dialog);
    // A second start of the program brings this window forward and ends at once. (It opens the
    // same virtual player, which this copy may take for a device change: last, therefore.)
    {
        ::ShowWindow(dialog, SW_MINIMIZE);
        WaitFor("the window to be minimised", 10000, [&] { return ::IsIconic(dialog) != 0; });
        Program second = Launch(o.program);
        ExpectExitZero(second, 30000);
        if (::IsWindow(dialog) == 0 || ::WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0) {
            Fail("the first copy's window went with the second start");
        }
        WaitFor("the window to come back from the task bar", 10000,
                [&] { return ::IsIconic(dialog) == 0 && ::IsWindowVisible(dialog) != 0; });
    }
    Click(dialog, kClose);
    ExpectExitZero(p, 30000);
    return 0;
}

}  // namespace

int main() {
    // The arguments as the system has them (UTF-16), so that texts of any language come through.
    int argc = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(Utf8(wargv[i]));
    }
    ::LocalFree(wargv);
    Options o;
    if (argc < 2) {
        std::fprintf(stderr, "usage: rk_win32_drive SCENARIO --caption TEXT ... -- PROGRAM ARGS\n");
        return 2;
    }
    o.scenario = args[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = args[static_cast<std::size_t>(i)];
        if (a == "--") {
            o.program.assign(args.begin() + i + 1, args.end());
            break;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "rk_win32_drive: %s lacks its value\n", a.c_str());
            return 2;
        }
        const std::string v = args[static_cast<std::size_t>(++i)];
        if (a == "--caption") {
            o.caption = v;
        } else if (a == "--option-caption") {
            o.optionCaption = v;
        } else if (a == "--picture") {
            o.picture = v;
        } else if (a == "--about-caption") {
            o.aboutCaption = v;
        } else if (a == "--filled") {
            o.filled = std::atoi(v.c_str());
        } else {
            std::fprintf(stderr, "rk_win32_drive: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.caption.empty() || o.program.empty()) {
        std::fprintf(stderr, "rk_win32_drive: --caption and a program are needed\n");
        return 2;
    }
    try {
        if (o.scenario == "interactive") {
            return Interactive(o);
        }
        if (o.scenario == "autoall") {
            return AutoAll(o);
        }
        if (o.scenario == "idle") {
            return Idle(o);
        }
        std::fprintf(stderr, "rk_win32_drive: unknown scenario %s\n", o.scenario.c_str());
        return 2;
    } catch (const Failure& f) {
        std::printf("FAIL: %s\n", f.what.c_str());
        return 1;
    }
}
