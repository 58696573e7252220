#pragma once

#include <nlohmann/json.hpp>

#include "batch/batch_target_result.h"

// One target of a batch run as the json and jsonl forms write it: {"address", "status",
// "message"}, the status its stable code, the message the status word as the line shows it.
nlohmann::ordered_json BatchResultJson(const BatchTargetResult& result);
