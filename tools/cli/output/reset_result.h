#pragma once

class ResetHandshake;
enum class ResetOutcome;

// The outcome's stable code: "completed", "failed", "timed_out", "cancelled".
const char* ResetStatusOf(ResetOutcome outcome);

// The outcome of an ended handshake as the json form prints it on standard output:
// {"address", "status", "message"}.
void PrintResetResult(const ResetHandshake& handshake);
