// A backend without a terminal, for tests: keys come from a script, the clock moves only when the
// program waits on it, and the date is whatever the test sets. The screen itself is the Console's
// model, so a test inspects that directly.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/console.h"

namespace zentis {

// Thrown when the program waits for a key and the script has none left: in a test that wait would
// never end, so the screen flow under test stops here instead.
struct ScriptExhausted {};

class HeadlessBackend : public Backend {
  public:
    void pushKey(Key key) { keys_.push_back(std::move(key)); }
    void pushKeys(std::initializer_list<Key> keys);
    // Queues each character of `text` as one key.
    void type(std::string_view text);
    std::size_t pendingKeys() const { return keys_.size(); }

    void setTicks(long ticks) { ticks_ = ticks; }
    long tickWaits() const { return tickWaits_; }
    void setDate(std::string date) { date_ = std::move(date); }
    int bells() const { return bells_; }
    int presents() const { return presents_; }

    void present(const ScreenModel&) override { ++presents_; }
    // Pops the next scripted key; with none left returns "" for a timed wait and throws
    // ScriptExhausted for an endless one.
    Key readKey(int timeoutMs) override;
    int inputFd() const override { return -1; }
    long ticks() override { return ticks_; }
    // The clock moves on by one tick for every wait.
    void waitTickChange(long reading) override;
    std::string date() override { return date_; }
    void bell() override { ++bells_; }

  private:
    std::deque<Key> keys_;
    long ticks_ = 0;
    long tickWaits_ = 0;
    std::string date_ = "12-23-2026";
    int bells_ = 0;
    int presents_ = 0;
};

}  // namespace zentis
