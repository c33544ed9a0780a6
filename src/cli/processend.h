#pragma once

// Ends the process once the tool's work is done and its output flushed, on the platforms where the ordinary
// end is not to be trusted; returns where it is (Linux), and main() returns the status as usual.
//
// Under Wine, the Windows build sometimes never finished its own end after `provision`, whose stations run on
// threads of their own: every file closed and synced, every thread ended, and the last thread waiting forever
// in the system's process shutdown. Nothing is left to do at that point, so Windows ends it directly.
void endProcessAfterWork(int status);
