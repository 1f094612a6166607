// libvterm's state layer wired to the screen model (see vterm_bridge.h).
//
// Only the state layer is used: it reports each glyph, erase, scroll and cursor move, and this
// file decides what the DOS screen makes of it. libvterm's own screen buffer would keep colours
// of its own; here the cells of the model are the only screen there is, so the colour a cell
// already has can show through text written without a colour.
#include "platform/vterm_bridge.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_colours.h"

namespace zentis {

namespace {

struct Rgb {
    int r, g, b;
};

// The sixteen DOS colours as a VGA shows them, in DOS order.
constexpr std::array<Rgb, 16> kDosPalette = {{{0, 0, 0},
                                              {0, 0, 170},
                                              {0, 170, 0},
                                              {0, 170, 170},
                                              {170, 0, 0},
                                              {170, 0, 170},
                                              {170, 85, 0},
                                              {170, 170, 170},
                                              {85, 85, 85},
                                              {85, 85, 255},
                                              {85, 255, 85},
                                              {85, 255, 255},
                                              {255, 85, 85},
                                              {255, 85, 255},
                                              {255, 255, 85},
                                              {255, 255, 255}}};

std::uint8_t nearestDos(Rgb c) {
    int best = 0;
    int bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        const Rgb& p = kDosPalette[static_cast<size_t>(i)];
        const int d =
            (c.r - p.r) * (c.r - p.r) + (c.g - p.g) * (c.g - p.g) + (c.b - p.b) * (c.b - p.b);
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// Entries 16-255 of the 256-colour palette: a 6x6x6 cube, then 24 greys.
Rgb xtermColour(int index) {
    if (index >= 232) {
        const int level = 8 + 10 * (index - 232);
        return {level, level, level};
    }
    const int cube = index - 16;
    auto level = [](int n) { return n == 0 ? 0 : 55 + 40 * n; };
    return {level(cube / 36), level((cube / 6) % 6), level(cube % 6)};
}

std::uint8_t dosColour(const VTermColor& colour) {
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        const int index = colour.indexed.idx;
        if (index < 16) {
            return static_cast<std::uint8_t>(dosOfAnsi(index));
        }
        return nearestDos(xtermColour(index));
    }
    return nearestDos({colour.rgb.red, colour.rgb.green, colour.rgb.blue});
}

// The colours the child's pen asks for; an empty component means "what the cell has".
struct Pen {
    std::optional<std::uint8_t> fg;
    std::optional<std::uint8_t> bg;
    bool reverse = false;
};

}  // namespace

struct VtermBridge::Impl {
    ScreenModel& screen;
    Bell bell;
    Reply reply;
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    // The last glyph printed, as UTF-8, and its width, for REP; empty when it had no width.
    std::string lastGlyph;
    int lastGlyphWidth = 1;
    // Where the output stands in a control sequence, across pieces of output, so that REP can
    // be told from the others: the count it asks for and whether it is a plain CSI n b.
    enum class Parse { Ground, Escape, Csi };
    Parse parse = Parse::Ground;
    bool repeatable = false;
    int repeatCount = 0;
    int separators = 0;     // of the parameters of the CSI
    int intermediates = 0;  // and its other bytes before the final one
    // What libvterm keeps of one sequence; real programs stay far below.
    static constexpr int kMostParameters = 16;
    static constexpr int kMostIntermediates = 3;

    Impl(ScreenModel& s, Bell b, Reply r) : screen(s), bell(std::move(b)), reply(std::move(r)) {}

    void write(std::string_view bytes) {
        if (!bytes.empty()) {
            vterm_input_write(vt, bytes.data(), bytes.size());
        }
    }

    // REP (CSI n b) repeats the last glyph up to the end of the line. libvterm's own REP loops
    // for ever when that glyph had no width (or there was none yet), so it is carried out here.
    void repeatLastGlyph(int count) {
        count = std::max(count, 1);
        VTermPos pos{};
        vterm_state_get_cursorpos(state, &pos);
        if (lastGlyph.empty()) {
            return;
        }
        count = std::min(count, (kCols - pos.col) / lastGlyphWidth);
        if (count <= 0) {
            return;
        }
        std::string run;
        for (int i = 0; i < count; ++i) {
            run += lastGlyph;
        }
        // Printed as text: the run never reaches past the last column.
        write(run);
    }

    // Passes the output on to libvterm, guarding it against what it does not survive: its REP
    // loops for ever when the glyph to repeat has no width, so REP is carried out here; and a
    // sequence with more parameters or intermediate bytes than it keeps overruns its buffers, so
    // such a sequence is cancelled. Control sequences are followed as libvterm's parser follows
    // them: NUL and DEL are dropped everywhere, other C0 controls are carried out inside a
    // sequence and the sequence goes on, CAN and SUB cancel it, ESC starts a new one (also inside
    // a string), and after ESC intermediate bytes and bytes above 127 leave it waiting for its
    // final byte, '[' making it a CSI.
    void feed(std::string_view bytes) {
        size_t plain = 0;  // start of the bytes not yet passed on
        // Sends what came before byte i, then CAN in place of byte i.
        const auto cancelAt = [&](size_t i) {
            write(bytes.substr(plain, i - plain));
            write("\x18");
            plain = i + 1;
            parse = Parse::Ground;
        };
        for (size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b) {
                parse = Parse::Escape;
                intermediates = 0;
            } else if (c == 0x18 || c == 0x1a) {
                parse = Parse::Ground;
            } else if (c < 0x20 || c == 0x7f) {
                // dropped or carried out; a sequence in progress goes on
            } else if (parse == Parse::Ground) {
                // text
            } else if (parse == Parse::Escape) {
                if (c == '[') {
                    parse = Parse::Csi;
                    repeatable = true;
                    repeatCount = 0;
                    separators = 0;
                    intermediates = 0;
                } else if (c >= 0x20 && c < 0x30 && ++intermediates > kMostIntermediates) {
                    cancelAt(i);
                } else if (c >= 0x30 && c < 0x80) {
                    parse = Parse::Ground;
                }
            } else if (c >= '0' && c <= '9') {
                if (separators == 0) {
                    repeatCount = std::min(repeatCount * 10 + (c - '0'), kCols);
                }
            } else if (c == ';' || c == ':') {
                if (++separators >= kMostParameters) {
                    cancelAt(i);
                }
            } else if (c >= 0x20 && c <= 0x3f) {
                repeatable = false;  // a private marker or an intermediate byte
                if (++intermediates > kMostIntermediates) {
                    cancelAt(i);
                }
            } else {
                parse = Parse::Ground;
                if (c == 'b' && repeatable) {
                    cancelAt(i);
                    repeatLastGlyph(repeatCount);
                }
            }
        }
        write(bytes.substr(plain));
    }

    Pen pen() const {
        Pen p;
        VTermValue value{};
        vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
        if (!VTERM_COLOR_IS_DEFAULT_FG(&value.color)) {
            p.fg = dosColour(value.color);
            VTermValue bold{};
            vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
            if (bold.boolean && VTERM_COLOR_IS_INDEXED(&value.color) &&
                value.color.indexed.idx < 8) {
                *p.fg = static_cast<std::uint8_t>(*p.fg | 8);
            }
        }
        vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
        if (!VTERM_COLOR_IS_DEFAULT_BG(&value.color)) {
            p.bg = static_cast<std::uint8_t>(dosColour(value.color) & 7);
        }
        VTermValue reverse{};
        vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &reverse);
        p.reverse = reverse.boolean != 0;
        return p;
    }

    // The pair a cell ends up with when the pen paints over `old`, component by component.
    static Pair paint(Pair old, const Pen& p) {
        return {p.fg.value_or(old.fg), p.bg.value_or(old.bg)};
    }

    int cursorRow() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(state, &pos);
        return pos.row;
    }

    // Row 25 belongs to the program: only a child that has put its cursor there may change it.
    int lastWritableRow() const { return cursorRow() == kRows - 1 ? kRows : kScrollRows; }

    static int onPutglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        auto& self = *static_cast<Impl*>(user);
        if (pos.row < 0 || pos.row >= kRows || pos.col < 0 || pos.col >= kCols) {
            return 1;
        }
        const Pen p = self.pen();
        Cell& cell = self.screen.at(pos.row + 1, pos.col + 1);
        Pair pair = paint(cell.pair, p);
        if (p.reverse) {
            pair = {pair.bg, static_cast<std::uint8_t>(pair.fg & 7)};
        }
        const char32_t ch = info->chars[0] == 0 ? U' ' : static_cast<char32_t>(info->chars[0]);
        cell = Cell{unicodeToCp437(ch), pair};
        self.lastGlyph.clear();
        self.lastGlyphWidth = std::max(info->width, 1);
        if (info->width > 0) {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i) {
                appendUtf8(self.lastGlyph, static_cast<char32_t>(info->chars[i]));
            }
        }
        // A double-width character has no code page 437 form; its second cell shows a '?' too.
        if (info->width > 1 && pos.col + 1 < kCols) {
            self.screen.at(pos.row + 1, pos.col + 2) = Cell{'?', pair};
        }
        return 1;
    }

    static int onErase(VTermRect rect, int /*selective*/, void* user) {
        auto& self = *static_cast<Impl*>(user);
        const Pen p = self.pen();
        const int endRow = std::min(rect.end_row, self.lastWritableRow());
        for (int row = std::max(rect.start_row, 0); row < endRow; ++row) {
            for (int col = std::max(rect.start_col, 0); col < std::min(rect.end_col, kCols);
                 ++col) {
                Cell& cell = self.screen.at(row + 1, col + 1);
                cell = Cell{' ', paint(cell.pair, p)};
            }
        }
        return 1;
    }

    // Moves the contents of `rect` by `down` rows up and `right` columns left, as the terminal
    // does; vertical moves never reach row 25, even when the child has widened its scroll region.
    static int onScrollrect(VTermRect rect, int down, int right, void* user) {
        auto& self = *static_cast<Impl*>(user);
        Pair fill = self.screen.current();
        if (const Pen p = self.pen(); p.bg) {
            fill.bg = *p.bg;
        }
        const int top = std::max(rect.start_row, 0);
        const int bottom = std::min(rect.end_row, down != 0 ? kScrollRows : kRows);
        const int left = std::max(rect.start_col, 0);
        const int width = std::min(rect.end_col, kCols) - left;
        if (top >= bottom || width <= 0) {
            return 1;
        }
        if (right == 0 && width == kCols) {
            self.screen.scroll(top + 1, bottom, down, fill);
            return 1;
        }
        const int height = bottom - top;
        std::vector<Cell> moved(static_cast<size_t>(height * width), Cell{' ', fill});
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const int fromRow = r + down;
                const int fromCol = c + right;
                if (fromRow >= 0 && fromRow < height && fromCol >= 0 && fromCol < width) {
                    moved[static_cast<size_t>(r * width + c)] =
                        self.screen.at(top + fromRow + 1, left + fromCol + 1);
                }
            }
        }
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                self.screen.at(top + r + 1, left + c + 1) =
                    moved[static_cast<size_t>(r * width + c)];
            }
        }
        return 1;
    }

    static int onBell(void* user) {
        auto& self = *static_cast<Impl*>(user);
        if (self.bell) {
            self.bell();
        }
        return 1;
    }

    static int onTermprop(VTermProp, VTermValue*, void*) { return 1; }

    static void onOutput(const char* bytes, size_t len, void* user) {
        auto& self = *static_cast<Impl*>(user);
        if (self.reply) {
            self.reply(std::string_view(bytes, len));
        }
    }
};

VtermBridge::VtermBridge(ScreenModel& screen, Bell bell, Reply reply)
    : impl_(std::make_unique<Impl>(screen, std::move(bell), std::move(reply))) {
    impl_->vt = vterm_new(kRows, kCols);
    vterm_set_utf8(impl_->vt, 1);
    vterm_output_set_callback(impl_->vt, Impl::onOutput, impl_.get());
    impl_->state = vterm_obtain_state(impl_->vt);
    static const VTermStateCallbacks callbacks = {
        Impl::onPutglyph,
        nullptr,  // the cursor is read from the state when needed
        Impl::onScrollrect,
        nullptr,  // scrollrect carries out every move itself
        Impl::onErase,
        nullptr,  // the pen is read from the state when a cell is painted
        nullptr,
        Impl::onTermprop,
        Impl::onBell,
        nullptr,  // the size stays 80 x 25
        nullptr,
    };
    // The reset erases libvterm's idea of the screen; it must not erase the model, so the
    // callbacks are attached only afterwards.
    vterm_state_reset(impl_->state, 1);
    vterm_state_set_callbacks(impl_->state, &callbacks, impl_.get());
    const Cursor at = screen.cursor();
    feed("\x1b[1;" + std::to_string(kScrollRows) + "r\x1b[" + std::to_string(at.row) + ";" +
         std::to_string(at.col) + "H");
}

VtermBridge::~VtermBridge() {
    vterm_free(impl_->vt);
}

void VtermBridge::feed(std::string_view bytes) {
    impl_->feed(bytes);
    // Also tells the model that its cells changed.
    impl_->screen.setCursor(cursor());
}

void VtermBridge::sendKey(const Key& key) {
    if (key.empty()) {
        return;
    }
    if (key[0] != '\0') {
        for (char ch : key) {
            if (ch == '\b') {
                vterm_keyboard_key(impl_->vt, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE);
            } else if (impl_->reply) {
                impl_->reply(std::string_view(&ch, 1));
            }
        }
        return;
    }
    static const std::pair<Key, VTermKey> kExtended[] = {
        {keys::kUp, VTERM_KEY_UP},       {keys::kDown, VTERM_KEY_DOWN},
        {keys::kLeft, VTERM_KEY_LEFT},   {keys::kRight, VTERM_KEY_RIGHT},
        {keys::kHome, VTERM_KEY_HOME},   {keys::kEnd, VTERM_KEY_END},
        {keys::kPgUp, VTERM_KEY_PAGEUP}, {keys::kPgDn, VTERM_KEY_PAGEDOWN},
        {keys::kIns, VTERM_KEY_INS},     {keys::kDel, VTERM_KEY_DEL},
    };
    for (const auto& [extended, vtkey] : kExtended) {
        if (key == extended) {
            vterm_keyboard_key(impl_->vt, vtkey, VTERM_MOD_NONE);
            return;
        }
    }
    for (int n = 1; n <= 12; ++n) {
        if (key == keys::function(n)) {
            vterm_keyboard_key(impl_->vt, static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)),
                               VTERM_MOD_NONE);
            return;
        }
    }
}

// Kept on the screen: some controls (U+0097 among them) leave libvterm's cursor off it.
Cursor VtermBridge::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(impl_->state, &pos);
    return {std::clamp(pos.row + 1, 1, kRows), std::clamp(pos.col + 1, 1, kCols)};
}

}  // namespace zentis
