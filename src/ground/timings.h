#pragma once

// Every delay and limit of the tool's behaviour on the wire, in one place. The product runs with real();
// tests may run with fast(), and a few tests check the real figures.
struct Timings {
    int charPacingMs = 50;       // pause before each command character, the first included
    int replyWaitMs = 5000;      // how long a command transaction waits for its reply
    int handshakePauseMs = 200;  // between "ECHO=N" and "AT"
    int paramPauseMs = 100;      // between the commands of a parameter read or write
    int closeWaitMs = 300;       // a port close returns this long after the device was closed
    int writeTimeoutMs = 3000;   // how long a write waits for room in the output queue
    int outputQueueBytes = 2048; // the output queue's size
    int probeWaitMs = 500;       // how long a speed search waits for the "OK" to its "AT" at each rate
    // An AT module's reply: a module that takes a command when the line goes quiet answers up to a second
    // after it (an HC-06's window), and its reply, without a line end, is whole once the line is quiet again.
    int moduleReplyWaitMs = 2000;
    int quietGapMs = 100;

    static Timings real() { return {}; }
    static Timings fast() {
        Timings t;
        t.charPacingMs = 1;
        t.replyWaitMs = 1000;
        t.handshakePauseMs = 5;
        t.paramPauseMs = 2;
        t.closeWaitMs = 5;
        t.probeWaitMs = 200;
        t.moduleReplyWaitMs = 1000;
        t.quietGapMs = 40;
        return t;
    }
};
