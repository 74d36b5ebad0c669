// UTF-8 texts of the simulator's own: names cut to their room on a
// character boundary, so a cut never leaves half of a character behind.
#include "sim_state.h"

namespace kusim {

void cutUtf8(std::string *text, size_t maxBytes) {
    if (text->size() <= maxBytes) return;
    size_t end = maxBytes;
    // Back over continuation bytes to the lead byte of the character cut.
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
    text->resize(end);
}

} // namespace kusim
