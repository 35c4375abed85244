#include "screen/keyboard.h"

#include "platform/platform.h"

namespace tallix {

KeyCode readKeyCode() { return keyCodeOf(readKey()); }

// The speaker is the terminal's bell here, which sounds once per call.
void beep() { soundSpeaker(); }

void parkCursor() { setCursor(videoRows, 0, 0); }

}  // namespace tallix
