#pragma once

class ResetHandshake;

// The outcome of an ended handshake as the json form prints it on standard output:
// {"address", "status", "message"}.
void PrintResetResult(const ResetHandshake& handshake);
