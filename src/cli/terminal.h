#pragma once

// Whether stderr is a terminal, on which a live status line per port may be redrawn.
bool stderrIsTerminal();
