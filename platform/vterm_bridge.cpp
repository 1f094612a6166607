// libvterm's state layer wired to the screen model (see vterm_bridge.h).
//
// Only the state layer is used: it parses the output and reports each glyph, erase and scroll,
// which this file hands to the screen model; the model applies the DOS rules. libvterm's own
// screen buffer would keep colours of its own; here the cells of the model are the only screen
// there is, so the colour a cell already has can show through text written without a colour.
// Where the DOS rules move the cursor otherwise than a terminal would (the wrap after column 80
// at once, a carriage return that carries out row 24's waiting wrap), libvterm is given the
// model's cursor before it reads on.
#include "platform/vterm_bridge.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/cp437.h"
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
    // Where the output stands in a control sequence, across pieces of output: to tell text from
    // controls, and REP from the other sequences (the count it asks for and whether it is a plain
    // CSI n b). A string (OSC, DCS, ...) runs to BEL or ST.
    enum class Parse { Ground, Escape, Csi, String };
    Parse parse = Parse::Ground;
    bool repeatable = false;
    int repeatCount = 0;
    int separators = 0;     // of the parameters of the CSI
    int intermediates = 0;  // and its other bytes before the final one
    // What libvterm keeps of one sequence; real programs stay far below.
    static constexpr int kMostParameters = 16;
    static constexpr int kMostIntermediates = 3;
    // libvterm's cursor must be told the model's before it carries out anything more: text has
    // moved the model's cursor by the DOS rules, which wrap at column 80 at once where libvterm
    // waits.
    bool resync = false;
    // Bytes still owed to the last UTF-8 character of the text passed on; no position may be
    // sent to libvterm in the middle of one.
    int utf8Owed = 0;
    // Where the last glyph of the running text went: libvterm draws it again there when a
    // combining character follows, which changes nothing in code page 437.
    std::optional<VTermPos> lastPut;

    Impl(ScreenModel& s, Bell b, Reply r) : screen(s), bell(std::move(b)), reply(std::move(r)) {}

    // libvterm's parser copies pieces of a sequence with strncpy, and on some broken sequences
    // reads a few bytes past the end of what it was given. It is handed a copy with zeros after
    // the bytes, so such a read stops at once inside memory of ours.
    void write(std::string_view bytes) {
        if (bytes.empty()) {
            return;
        }
        padded.assign(bytes.data(), bytes.size());
        padded.append(kReadPastEnd, '\0');
        vterm_input_write(vt, padded.data(), bytes.size());
    }
    static constexpr size_t kReadPastEnd = 64;
    std::string padded;

    VTermPos vtermCursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(state, &pos);
        return pos;
    }

    // Puts libvterm's cursor where the model's stands (which also ends libvterm's own waiting
    // wrap), so that what it carries out next starts from there.
    void syncVterm() {
        if (!resync || utf8Owed > 0) {
            return;
        }
        resync = false;
        const Cursor at = screen.cursor();
        write("\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.col) + "H");
    }

    // A control or a control sequence: libvterm carries it out, reporting erases and scrolls to
    // the model as it goes; when it has moved the cursor, the model's cursor follows.
    void passEffect(std::string_view bytes) {
        if (bytes.empty()) {
            return;
        }
        utf8Owed = 0;  // a control cuts a character short
        syncVterm();
        lastPut.reset();
        const VTermPos before = vtermCursor();
        write(bytes);
        const VTermPos after = vtermCursor();
        if (after.row != before.row || after.col != before.col) {
            screen.setCursor({after.row + 1, after.col + 1});
        }
    }

    // Text: libvterm decodes it and reports each glyph, which the model writes at its own cursor.
    // It is handed over in runs that end at column 80, so the model's wrap is carried out before
    // libvterm would wrap its own way. A byte that starts a character of more than one byte is
    // counted as two columns, as a double-width character takes.
    void passText(std::string_view bytes) {
        while (!bytes.empty()) {
            syncVterm();
            const Cursor at = screen.cursor();
            const int room = screen.wrapPending() ? 1 : kCols - at.col + 1;
            size_t n = 0;
            int used = 0;
            int owed = utf8Owed;
            for (; n < bytes.size(); ++n) {
                const unsigned char b = static_cast<unsigned char>(bytes[n]);
                if (owed > 0 && b >= 0x80 && b < 0xC0) {
                    --owed;
                    continue;
                }
                // A character cut short shows as one more glyph.
                const int columns = (b < 0x80 ? 1 : 2) + (owed > 0 ? 1 : 0);
                if (used > 0 && used + columns > room) {
                    break;
                }
                used += columns;
                owed = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            }
            utf8Owed = owed;
            write(bytes.substr(0, n));
            resync = true;
            bytes.remove_prefix(n);
        }
    }

    // REP (CSI n b) repeats the last glyph up to the end of the line. libvterm's own REP loops
    // for ever when that glyph had no width (or there was none yet), so it is carried out here.
    void repeatLastGlyph(int count) {
        count = std::max(count, 1);
        if (lastGlyph.empty()) {
            return;
        }
        const int room = screen.wrapPending() ? kCols : kCols - screen.cursor().col + 1;
        count = std::min(count, room / lastGlyphWidth);
        if (count <= 0) {
            return;
        }
        std::string run;
        for (int i = 0; i < count; ++i) {
            run += lastGlyph;
        }
        passText(run);
    }

    // Splits the output into text, controls and control sequences, as libvterm's parser reads
    // them, and passes each on; it also guards libvterm against what it does not survive: its REP
    // loops for ever when the glyph to repeat has no width, so REP is carried out here; and a
    // sequence with more parameters or intermediate bytes than it keeps overruns its buffers, so
    // such a sequence is cancelled. NUL and DEL are dropped everywhere, other C0 controls are
    // carried out inside a sequence and the sequence goes on, CAN and SUB cancel it, ESC starts a
    // new one (also inside a string), and after ESC intermediate bytes and bytes above 127 leave
    // it waiting for its final byte, '[' making it a CSI.
    //
    // This is the smallest filter that keeps those guards, and it must stand in front of
    // libvterm's parser rather than behind it: the overrun happens inside the parser itself (it
    // keeps 16 parameters, and a CSI of twenty crashes it), before any hook is called. Nor can a
    // hook watch and pass on: the parser's callbacks, once set, replace the state layer's own,
    // which libvterm does not export, and the state's fallbacks see only what it does not know.
    // Knowing where each sequence ends, the filter also gives the text its DOS wrap and the model
    // its cursor after each control, which the state's callbacks would report too late.
    void feed(std::string_view bytes) {
        size_t plain = 0;  // start of the bytes not yet passed on
        // Passes on the sequence up to byte `end`, not included.
        const auto effectTo = [&](size_t end) {
            passEffect(bytes.substr(plain, end - plain));
            plain = end;
        };
        // Passes on what came before byte i, then CAN in place of byte i.
        const auto cancelAt = [&](size_t i) {
            passEffect(std::string(bytes.substr(plain, i - plain)) + "\x18");
            plain = i + 1;
            parse = Parse::Ground;
        };
        for (size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (parse == Parse::Ground) {
                if (c >= 0x20 && c != 0x7f) {
                    continue;  // text
                }
                passText(bytes.substr(plain, i - plain));
                plain = i;
                if (c == 0x1b) {
                    parse = Parse::Escape;
                    intermediates = 0;
                    continue;
                }
                controlAt(bytes.substr(i, 1));
                plain = i + 1;
            } else if (c == 0x1b) {
                effectTo(i);
                parse = Parse::Escape;
                intermediates = 0;
            } else if (c == 0x18 || c == 0x1a) {
                parse = Parse::Ground;
                effectTo(i + 1);
            } else if (parse == Parse::String) {
                if (c == 0x07) {
                    parse = Parse::Ground;
                    effectTo(i + 1);
                }
            } else if (c < 0x20 || c == 0x7f) {
                // dropped or carried out; a sequence in progress goes on
            } else if (parse == Parse::Escape) {
                if (c == '[') {
                    parse = Parse::Csi;
                    repeatable = true;
                    repeatCount = 0;
                    separators = 0;
                    intermediates = 0;
                } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
                    parse = Parse::String;
                } else if (c >= 0x20 && c < 0x30 && ++intermediates > kMostIntermediates) {
                    cancelAt(i);
                } else if (c >= 0x30 && c < 0x80) {
                    parse = Parse::Ground;
                    effectTo(i + 1);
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
                } else {
                    effectTo(i + 1);
                }
            }
        }
        if (parse == Parse::Ground) {
            passText(bytes.substr(plain));
        } else {
            passEffect(bytes.substr(plain));
        }
    }

    // A C0 control outside a sequence. A carriage return is the model's own (it carries out the
    // wrap that row 24 left waiting); so is that wrap before a line feed, which libvterm then
    // carries out within its scroll region.
    void controlAt(std::string_view control) {
        const char c = control[0];
        if (c == '\r') {
            utf8Owed = 0;
            lastPut.reset();
            screen.carriageReturn();
            resync = true;
            return;
        }
        if ((c == '\n' || c == '\v' || c == '\f') && screen.wrapPending()) {
            screen.carriageReturn();
            resync = true;
        }
        passEffect(control);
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

    // The pen without reverse, as blank cells take it.
    Pen blankPen() const {
        Pen p = pen();
        p.reverse = false;
        return p;
    }

    static int onPutglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        auto& self = *static_cast<Impl*>(user);
        self.lastGlyph.clear();
        self.lastGlyphWidth = std::max(info->width, 1);
        if (info->width <= 0) {
            return 1;  // takes no cell
        }
        if (info->chars[1] != 0 && self.lastPut && self.lastPut->row == pos.row &&
            self.lastPut->col == pos.col) {
            return 1;  // the glyph before, drawn again with a combining character
        }
        self.lastPut = pos;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i) {
            appendUtf8(self.lastGlyph, static_cast<char32_t>(info->chars[i]));
        }
        const Pen p = self.pen();
        const char32_t ch = info->chars[0] == 0 ? U' ' : static_cast<char32_t>(info->chars[0]);
        self.screen.putGlyph(unicodeToCp437(ch), p);
        // A double-width character has no code page 437 form; its second cell shows a '?' too.
        if (info->width > 1) {
            self.screen.putGlyph('?', p);
        }
        return 1;
    }

    static int onErase(VTermRect rect, int /*selective*/, void* user) {
        auto& self = *static_cast<Impl*>(user);
        self.screen.erase({rect.start_row + 1, rect.start_col + 1, rect.end_row, rect.end_col},
                          self.blankPen());
        return 1;
    }

    // Moves the contents of `rect` by `down` rows up and `right` columns left, as the terminal
    // does; the cells that come free take the current pair as far as the pen gives none.
    static int onScrollrect(VTermRect rect, int down, int right, void* user) {
        auto& self = *static_cast<Impl*>(user);
        self.screen.scrollRect({rect.start_row + 1, rect.start_col + 1, rect.end_row, rect.end_col},
                               down, right, self.blankPen().over(self.screen.current()));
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
    // Rows 1 to 24 are the child's scroll region, and its output starts at the model's cursor.
    impl_->write("\x1b[1;" + std::to_string(kScrollRows) + "r");
    impl_->resync = true;
    impl_->syncVterm();
}

VtermBridge::~VtermBridge() {
    vterm_free(impl_->vt);
}

void VtermBridge::feed(std::string_view bytes) {
    impl_->feed(bytes);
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

// The model's cursor is the child's: libvterm's is kept in step with it, and some controls
// (U+0097 among them) leave libvterm's off the screen.
Cursor VtermBridge::cursor() const {
    return impl_->screen.cursor();
}

}  // namespace zentis
