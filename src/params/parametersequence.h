#pragma once

#include "paramhost.h"

// Queries the thirteen parameters in order, each decoded into its control as soon as its reply is back, with
// a pause after every query but the PIN's and the last. A query that did not end on an "OK" line leaves its
// control as it was. The speed, parity, stop bits and flow control are then remembered as the controls show
// them.
void readParameters(ParamHost &host, RememberedSettings &remembered);

// Sends the switches, name, PIN and role, then each serial setting that differs from the remembered one and
// whose change the user confirms; a confirmed speed change closes the port, and the steps after it still run.
void writeParameters(ParamHost &host, const RememberedSettings &remembered);
