// The decoding of curses' key codes and characters into DOS console keys.
#include "platform/key_decoder.h"

// clang-format off
#include <curses.h>
// clang-format on

#include "core/cp437.h"

namespace zentis {

// A terminal in normal cursor-key mode (one that ignores the keypad mode the terminal description
// asks for, or a user's tmux or ssh setting) sends the arrows as ESC [ A rather than ESC O A, and
// Home, End and the editing keys in their ESC [ n ~ forms. Curses knows only the forms of the
// terminal description, so the others are named to it here: every key arrives as the same key in
// either mode, and a lone Esc stays Esc.
void defineCursorKeys() {
    struct Sequence {
        const char* bytes;
        int code;
    };
    static const Sequence kSequences[] = {
        {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},
        {"\033[D", KEY_LEFT},    {"\033[H", KEY_HOME},    {"\033[F", KEY_END},
        {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},
        {"\033OD", KEY_LEFT},    {"\033OH", KEY_HOME},    {"\033OF", KEY_END},
        {"\033[1~", KEY_HOME},   {"\033[7~", KEY_HOME},   {"\033[4~", KEY_END},
        {"\033[8~", KEY_END},    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},
        {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},  {"\033OP", KEY_F(1)},
        {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
        {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},
        {"\033[14~", KEY_F(4)},  {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)},
        {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},  {"\033[20~", KEY_F(9)},
        {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
    };
    for (const Sequence& s : kSequences) {
        if (key_defined(s.bytes) != s.code) {
            define_key(s.bytes, s.code);
        }
    }
}

Key keyOfCode(int code) {
    switch (code) {
        case KEY_UP:
            return keys::kUp;
        case KEY_DOWN:
            return keys::kDown;
        case KEY_LEFT:
            return keys::kLeft;
        case KEY_RIGHT:
            return keys::kRight;
        case KEY_HOME:
            return keys::kHome;
        case KEY_END:
            return keys::kEnd;
        case KEY_PPAGE:
            return keys::kPgUp;
        case KEY_NPAGE:
            return keys::kPgDn;
        case KEY_IC:
            return keys::kIns;
        case KEY_DC:
            return keys::kDel;
        case KEY_ENTER:
            return keys::kEnter;
        case KEY_BACKSPACE:
            return keys::kBackspace;
        default:
            break;
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        return keys::function(code - KEY_F(0));
    }
    return {};
}

Key keyOfChar(wint_t wc) {
    if (wc == L'\n' || wc == L'\r') {
        return keys::kEnter;
    }
    if (wc == 127 || wc == 8) {
        return keys::kBackspace;
    }
    if (wc < 128) {
        return Key(1, static_cast<char>(wc));
    }
    return Key(1, static_cast<char>(unicodeToCp437(static_cast<char32_t>(wc))));
}

}  // namespace zentis
