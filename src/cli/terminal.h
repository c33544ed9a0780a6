#pragma once

// Whether stderr is a terminal on which a live status line per port may be redrawn with the terminal's escape
// codes. On Windows that is a console that takes them (virtual terminal processing, turned on here where the
// console allows it); a classic console that can't would show the codes as text, so it gets plain lines.
bool stderrIsTerminal();
