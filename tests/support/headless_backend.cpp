// The scripted keyboard and the stepping clock of the headless backend.
#include "tests/support/headless_backend.h"

namespace zentis {

// Keys join the queue at the back and readKey takes them from the front, so pushed and typed keys
// arrive in one common order.
void HeadlessBackend::pushKeys(std::initializer_list<Key> keys) {
    for (const Key& key : keys) {
        keys_.push_back(key);
    }
}

void HeadlessBackend::type(std::string_view text) {
    for (char ch : text) {
        keys_.push_back(Key(1, ch));
    }
}

Key HeadlessBackend::readKey(int timeoutMs) {
    if (keys_.empty()) {
        if (timeoutMs < 0) {
            throw ScriptExhausted{};
        }
        return {};
    }
    Key key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

void HeadlessBackend::waitTickChange(long) {
    // The reading passed in plays no part: each wait ends at once.
    ++tickWaits_;
    ++ticks_;
}

}  // namespace zentis
