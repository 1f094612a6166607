// The child's terminal output, read as a DOS screen would show it.
//
// A command run in the pseudo-terminal writes ordinary terminal text and escape sequences.
// VtermBridge lets libvterm's state layer parse them and hands each effect - a glyph, an erase, a
// scroll, a cursor move - to the screen model's own operations, which carry the DOS rules: output
// starts at the cursor, the 80th character of a row wraps as the program's own prints do,
// scrolling moves rows 1 to 24 only, and text the child writes without a colour of its own takes
// the colour pair already in its cell. libvterm's cursor is kept in step with the model's.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/console.h"
#include "core/screen.h"

namespace zentis {

class VtermBridge {
  public:
    using Bell = std::function<void()>;
    // Receives what the terminal answers the child (a cursor position report, say).
    using Reply = std::function<void(std::string_view)>;

    VtermBridge(ScreenModel& screen, Bell bell, Reply reply);
    ~VtermBridge();
    VtermBridge(const VtermBridge&) = delete;
    VtermBridge& operator=(const VtermBridge&) = delete;

    // Interprets the next bytes of output; sequences split across calls are completed later.
    void feed(std::string_view bytes);
    // Where the child's cursor stands, rows and columns from 1.
    Cursor cursor() const;
    // Sends a key of the console to the child, through the reply, as a terminal would: the
    // extended keys in the cursor-key mode the child has asked for (ESC O A in application mode,
    // ESC [ A otherwise), other keys as their bytes, Backspace as DEL.
    void sendKey(const Key& key);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zentis
