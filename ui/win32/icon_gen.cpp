// Build-time maker of the program's Windows icon: draws the product's drawing (the SVG the Linux
// desktop shows) at the icon sizes and writes them as one .ico file.
//   rk_icongen DRAWING.svg OUT.ico
// The drawing is read as the small subset it is written in: rect (with rx/ry), circle, and
// stroked paths of straight lines (M, L, H, V, Z, absolute or relative) with round caps and
// joins; fill and stroke colours as #rrggbb or none. Anything else in the drawing is an error,
// so that a changed drawing cannot come out wrong without notice.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxDrawingBytes = 1 << 20;
constexpr std::size_t kMaxShapes = 256;
constexpr std::size_t kMaxPathPoints = 1024;

struct Colour {
    float r = 0, g = 0, b = 0;
    bool none = true;
};

struct Point {
    float x = 0, y = 0;
};

enum class Kind { kRect, kCircle, kPath };

struct Shape {
    Kind kind = Kind::kRect;
    float x = 0, y = 0, w = 0, h = 0, rx = 0, ry = 0;  // rect
    float cx = 0, cy = 0, r = 0;                       // circle
    std::vector<std::vector<Point>> lines;             // path: polylines
    Colour fill;
    Colour stroke;
    float strokeWidth = 1;
};

struct Drawing {
    float width = 64, height = 64;
    std::vector<Shape> shapes;
};

bool Fail(const std::string& message) {
    std::cerr << "rk_icongen: " << message << "\n";
    return false;
}

std::optional<Colour> ParseColour(const std::string& text) {
    Colour c;
    if (text == "none") {
        return c;
    }
    if (text.size() != 7 || text[0] != '#') {
        return std::nullopt;
    }
    unsigned v = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
    }
    std::sscanf(text.c_str() + 1, "%6x", &v);
    c.r = static_cast<float>((v >> 16) & 0xFF) / 255.0f;
    c.g = static_cast<float>((v >> 8) & 0xFF) / 255.0f;
    c.b = static_cast<float>(v & 0xFF) / 255.0f;
    c.none = false;
    return c;
}

bool ParseNumber(const std::string& text, float* out) {
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

// Attributes of one element: name="value" pairs.
bool ParseAttributes(const std::string& body, std::map<std::string, std::string>* out) {
    std::size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) {
            ++i;
        }
        if (i >= body.size() || body[i] == '/') {
            break;
        }
        const std::size_t eq = body.find('=', i);
        if (eq == std::string::npos || eq + 1 >= body.size() || body[eq + 1] != '"') {
            return false;
        }
        const std::size_t close = body.find('"', eq + 2);
        if (close == std::string::npos) {
            return false;
        }
        std::string name = body.substr(i, eq - i);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
            name.pop_back();
        }
        (*out)[name] = body.substr(eq + 2, close - eq - 2);
        i = close + 1;
    }
    return true;
}

// The straight-line path commands, as polylines.
bool ParsePath(const std::string& d, Shape* shape) {
    std::istringstream in(d);
    char command = 0;
    Point at;
    Point start;
    std::size_t points = 0;
    const auto number = [&](float* v) {
        in >> std::ws;
        if (in.peek() == ',') {
            in.get();
        }
        return static_cast<bool>(in >> *v);
    };
    for (;;) {
        in >> std::ws;
        const int next = in.peek();
        if (next == EOF) {
            break;
        }
        if (std::isalpha(next)) {
            command = static_cast<char>(in.get());
            if (command == 'Z' || command == 'z') {
                if (shape->lines.empty()) {
                    return false;
                }
                shape->lines.back().push_back(start);
                at = start;
                continue;
            }
        }
        const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
        Point p = at;
        float a = 0, b = 0;
        switch (std::toupper(static_cast<unsigned char>(command))) {
            case 'M':
            case 'L':
                if (!number(&a) || !number(&b)) {
                    return false;
                }
                p = relative ? Point{at.x + a, at.y + b} : Point{a, b};
                break;
            case 'H':
                if (!number(&a)) {
                    return false;
                }
                p.x = relative ? at.x + a : a;
                break;
            case 'V':
                if (!number(&a)) {
                    return false;
                }
                p.y = relative ? at.y + a : a;
                break;
            default:
                return false;
        }
        if (++points > kMaxPathPoints) {
            return false;
        }
        if (command == 'M' || command == 'm') {
            shape->lines.push_back({p});
            start = p;
            command = relative ? 'l' : 'L';  // further pairs after a move are lines
        } else {
            if (shape->lines.empty()) {
                return false;
            }
            shape->lines.back().push_back(p);
        }
        at = p;
    }
    return !shape->lines.empty();
}

bool ParseDrawing(const std::string& text, Drawing* drawing) {
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i);
            if (end == std::string::npos) {
                return Fail("an unclosed comment");
            }
            i = end + 3;
            continue;
        }
        const std::size_t end = text.find('>', i);
        if (end == std::string::npos) {
            return Fail("an unclosed element");
        }
        std::string element = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (element.empty() || element[0] == '?' || element[0] == '/') {
            continue;
        }
        const std::size_t nameEnd = element.find_first_of(" \t\r\n/");
        const std::string name = element.substr(0, nameEnd);
        std::map<std::string, std::string> attrs;
        if (!ParseAttributes(nameEnd == std::string::npos ? "" : element.substr(nameEnd), &attrs)) {
            return Fail("malformed attributes in <" + name + ">");
        }
        const auto num = [&](const char* key, float* out, bool required) {
            const auto it = attrs.find(key);
            if (it == attrs.end()) {
                return !required;
            }
            return ParseNumber(it->second, out);
        };
        if (name == "svg") {
            if (!num("width", &drawing->width, true) || !num("height", &drawing->height, true) ||
                drawing->width <= 0 || drawing->height <= 0) {
                return Fail("the drawing has no size");
            }
            continue;
        }
        Shape shape;
        bool ok = true;
        if (name == "rect") {
            shape.kind = Kind::kRect;
            ok = num("x", &shape.x, false) && num("y", &shape.y, false) &&
                 num("width", &shape.w, true) && num("height", &shape.h, true) &&
                 num("rx", &shape.rx, false) && num("ry", &shape.ry, false);
            if (attrs.count("ry") == 0) {
                shape.ry = shape.rx;
            }
        } else if (name == "circle") {
            shape.kind = Kind::kCircle;
            ok = num("cx", &shape.cx, true) && num("cy", &shape.cy, true) &&
                 num("r", &shape.r, true);
        } else if (name == "path") {
            shape.kind = Kind::kPath;
            ok = attrs.count("d") != 0 && ParsePath(attrs["d"], &shape);
        } else {
            return Fail("<" + name + "> is not drawn by this tool");
        }
        if (!ok) {
            return Fail("<" + name + "> has a value this tool cannot read");
        }
        for (const auto& [key, value] : attrs) {
            if (key == "fill" || key == "stroke") {
                const std::optional<Colour> c = ParseColour(value);
                if (!c) {
                    return Fail("colour " + value + " is not #rrggbb or none");
                }
                (key == "fill" ? shape.fill : shape.stroke) = *c;
            } else if (key == "stroke-linecap" || key == "stroke-linejoin") {
                if (value != "round") {
                    return Fail(key + " " + value + ": only round is drawn");
                }
            }
        }
        if (attrs.count("fill") == 0 && shape.kind != Kind::kPath) {
            shape.fill = Colour{0, 0, 0, false};  // the SVG default
        }
        if (shape.kind == Kind::kPath && !shape.fill.none) {
            return Fail("a filled path is not drawn by this tool");
        }
        if (!num("stroke-width", &shape.strokeWidth, false)) {
            return Fail("a stroke width this tool cannot read");
        }
        if (drawing->shapes.size() >= kMaxShapes) {
            return Fail("more shapes than this tool draws");
        }
        drawing->shapes.push_back(std::move(shape));
    }
    return true;
}

float Length(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// Signed distance to the shape's outline (negative inside) for fills; for paths the distance
// to the nearest line.
float Distance(const Shape& s, float px, float py) {
    switch (s.kind) {
        case Kind::kRect: {
            const float r = std::min({s.rx, s.w / 2, s.h / 2});
            const float qx = std::fabs(px - (s.x + s.w / 2)) - (s.w / 2 - r);
            const float qy = std::fabs(py - (s.y + s.h / 2)) - (s.h / 2 - r);
            return Length(std::max(qx, 0.0f), std::max(qy, 0.0f)) +
                   std::min(std::max(qx, qy), 0.0f) - r;
        }
        case Kind::kCircle:
            return Length(px - s.cx, py - s.cy) - s.r;
        case Kind::kPath: {
            float best = 1e9f;
            for (const std::vector<Point>& line : s.lines) {
                for (std::size_t i = 0; i < line.size(); ++i) {
                    const Point a = line[i];
                    const Point b = i + 1 < line.size() ? line[i + 1] : line[i];
                    const float dx = b.x - a.x, dy = b.y - a.y;
                    const float len2 = dx * dx + dy * dy;
                    float t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
                    t = std::clamp(t, 0.0f, 1.0f);
                    best = std::min(best, Length(px - (a.x + t * dx), py - (a.y + t * dy)));
                }
            }
            return best;
        }
    }
    return 1e9f;
}

struct Pixel {
    float r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

void Over(Pixel& p, const Colour& c, float coverage) {
    p.r = c.r * coverage + p.r * (1 - coverage);
    p.g = c.g * coverage + p.g * (1 - coverage);
    p.b = c.b * coverage + p.b * (1 - coverage);
    p.a = coverage + p.a * (1 - coverage);
}

// The drawing at size x size pixels, 4 x 4 samples a pixel; rows from the top, BGRA.
std::vector<std::uint8_t> Render(const Drawing& d, int size) {
    constexpr int kSamples = 4;
    const float scale = static_cast<float>(size) / std::max(d.width, d.height);
    std::vector<Pixel> pixels(static_cast<std::size_t>(size) * size);
    for (const Shape& s : d.shapes) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                int inFill = 0, inStroke = 0;
                for (int sy = 0; sy < kSamples; ++sy) {
                    for (int sx = 0; sx < kSamples; ++sx) {
                        const float px =
                            (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSamples) /
                            scale;
                        const float py =
                            (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSamples) /
                            scale;
                        const float dist = Distance(s, px, py);
                        if (s.kind != Kind::kPath && dist <= 0) {
                            ++inFill;
                        }
                        if (!s.stroke.none && std::fabs(dist) <= s.strokeWidth / 2) {
                            ++inStroke;
                        }
                    }
                }
                Pixel& p = pixels[static_cast<std::size_t>(y) * size + x];
                constexpr float kAll = kSamples * kSamples;
                if (!s.fill.none && inFill > 0) {
                    Over(p, s.fill, static_cast<float>(inFill) / kAll);
                }
                if (!s.stroke.none && inStroke > 0) {
                    Over(p, s.stroke, static_cast<float>(inStroke) / kAll);
                }
            }
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(pixels.size() * 4);
    for (const Pixel& p : pixels) {
        const auto channel = [&](float v) {
            const float straight = p.a > 0 ? v / p.a : 0;
            return static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255));
        };
        out.push_back(channel(p.b));
        out.push_back(channel(p.g));
        out.push_back(channel(p.r));
        out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(p.a, 0.0f, 1.0f) * 255)));
    }
    return out;
}

void Put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One icon image: a 32-bit bitmap (height doubled for the mask), rows from the bottom, then the
// 1-bit mask with the fully transparent pixels set.
std::string IconImage(const std::vector<std::uint8_t>& bgra, int size) {
    const std::uint32_t maskRow = static_cast<std::uint32_t>((size + 31) / 32 * 4);
    std::string out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    Put32(out, static_cast<std::uint32_t>(size * 2));
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(size * size * 4) + maskRow * size);
    for (int i = 0; i < 4; ++i) {
        Put32(out, 0);
    }
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = bgra.data() + static_cast<std::size_t>(y) * size * 4;
        out.append(reinterpret_cast<const char*>(row), static_cast<std::size_t>(size) * 4);
    }
    for (int y = size - 1; y >= 0; --y) {
        std::string bits(maskRow, '\0');
        for (int x = 0; x < size; ++x) {
            if (bgra[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0) {
                bits[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
        out += bits;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rk_icongen DRAWING.svg OUT.ico\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in.good() && !in.eof()) {
        Fail(std::string(argv[1]) + " cannot be read");
        return 1;
    }
    if (text.empty() || text.size() > kMaxDrawingBytes) {
        Fail(std::string(argv[1]) + " is empty or larger than 1 MiB");
        return 1;
    }
    Drawing drawing;
    if (!ParseDrawing(text, &drawing)) {
        return 1;
    }
    if (drawing.shapes.empty()) {
        Fail("the drawing has no shape");
        return 1;
    }
    constexpr std::array<int, 5> kSizes = {16, 24, 32, 48, 64};
    std::vector<std::string> images;
    for (const int size : kSizes) {
        images.push_back(IconImage(Render(drawing, size), size));
    }
    std::string file;
    Put16(file, 0);
    Put16(file, 1);  // an icon
    Put16(file, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        file.push_back(static_cast<char>(kSizes[i]));
        file.push_back(static_cast<char>(kSizes[i]));
        file.push_back(0);  // no palette
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const std::string& image : images) {
        file += image;
    }
    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << file;
        if (!out) {
            Fail(tmp + " cannot be written");
            return 1;
        }
    }
    std::remove(argv[2]);
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        Fail(std::string(argv[2]) + " cannot be written");
        return 1;
    }
    return 0;
}
